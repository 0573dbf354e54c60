#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

// Loading a semantic model means handing outside bytes to OpenCV's ONNX
// reader, which crashes on some damaged files instead of refusing them. A
// model the application has not loaded safely before is therefore loaded
// first by the model probe, a short-lived process of its own
// (libexec/klipta/klipta-model-probe): it reads the exact bytes the
// application would load from its standard input, reads the network and runs
// it once, and says whether that worked. A crash or a hang ends only the
// probe. Without Qt, so that the fuzz targets build it on their own.
namespace klipta::smartselection::model {

// The probe's standard input: this line, then the description (model.json)
// and the network (model.onnx), each as an 8-byte little-endian length and
// the bytes. Its standard output: "ok" or "error\t" and the reason, one line.
inline constexpr std::string_view kProbeGreeting = "klipta-model-probe 1\n";

struct ProbeOutcome {
    enum class Kind {
        // The network was read and ran once.
        loaded,
        // The probe refused the model with a reason of its own (`detail`).
        refused,
        // The probe died (`detail` names the signal or exit status).
        crashed,
        // The probe took longer than allowed and was killed.
        timedOut,
        // The probe could not be run at all (`detail` says why); nothing is
        // known about the model.
        notRun,
        // The caller stopped the probe before it said anything (the
        // application quits); nothing is known about the model.
        stopped,
    };
    Kind kind = Kind::notRun;
    std::string detail;
};

// How long a probe that is asked to end (on a stop, or once its time is
// up) is given before it is killed, and how long its end is then waited for
// at most: a probe the system cannot end at once is left to it, unreaped,
// rather than holding up the caller.
inline constexpr std::chrono::milliseconds kProbeTerminateGrace{300};
inline constexpr std::chrono::milliseconds kProbeKillGrace{500};

// Runs `executable` on the model and waits for its verdict, at most
// `timeout`. A stop request on `stop` ends the probe at once (terminated,
// killed once kProbeTerminateGrace has passed) and answers `stopped`.
// Thread-safe; never throws.
ProbeOutcome runProbe(const std::string& executable, std::string_view description,
                      std::string_view network, std::chrono::milliseconds timeout,
                      std::stop_token stop = {});

}  // namespace klipta::smartselection::model
