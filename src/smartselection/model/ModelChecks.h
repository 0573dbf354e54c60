#pragma once

#include <chrono>
#include <optional>

#include <QString>

namespace klipta::smartselection::model {

struct ModelFiles;

// Which models this user's application has loaded safely, and which crashed
// or hung the model probe (ModelProbe.h): a model the record
// does not know is loaded by the probe first, once; a damaged one is never
// loaded again, and the Labs page says so. Kept in the models folder as
// "checked-models.json", keyed by the model folder and its files' sizes,
// last changes and SHA-256, so that a replaced file is checked again.
inline constexpr std::chrono::milliseconds kProbeTimeout{60'000};

// Whether the model may be loaded in this process.
struct Verdict {
    bool loads = false;
    // Why not, in Chinese, for the text of a damaged model.
    QString reason;
};

// The verdict on `files`, just read from `folder`: the recorded one when
// these very bytes were checked before, else the probe's, which is then
// recorded. Without a probe (outside an installed tree) models load
// unchecked. Blocks while the probe runs; checks run one at a time.
// Throws CaptureError when the probe cannot be run.
Verdict checkModel(const QString& folder, const ModelFiles& files);

// The application quits: the probe of a check that runs is ended at once
// (ModelProbe.h), that check records nothing and throws, and so does every
// later check, until allowChecks(). Thread-safe; returns without waiting.
void stopChecks();
void allowChecks();

// Why the model in `folder` is known to be damaged, judged by its files'
// sizes and last changes only (cheap enough for the main thread); nothing
// when it is not known to be.
std::optional<QString> knownDamage(const QString& folder);

// The text that shows a damaged model.
QString damagedText(const QString& reason);

// The probe that checkModel() runs: by default libexec/klipta/klipta-model-probe
// of the running executable's bundle, none outside a bundle.
void setProbeExecutable(const QString& path);
QString probeExecutable();

// Where the record lives.
QString checkRecordPath();

}  // namespace klipta::smartselection::model
