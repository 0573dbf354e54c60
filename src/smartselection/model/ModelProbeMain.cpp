// klipta-model-probe: loads a semantic model that the application has not
// loaded safely before, in a process of its own (see ModelProbe.h).
// Reads the greeting, model.json and model.onnx from its standard input,
// reads the network, runs it once on a grey input of the described size, and
// prints "ok" or "error\t" with the reason. Whatever OpenCV does to a damaged
// network happens here, not in the application.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "smartselection/model/ModelProbe.h"
#include "smartselection/model/SemanticModelDescription.h"
#include "smartselection/model/SemanticNetwork.h"

namespace {

using namespace klipta::smartselection;

// Larger inputs are refused: the application never loads more than these.
constexpr std::uint64_t kMaxDescriptionBytes = std::uint64_t(1) << 20;
constexpr std::uint64_t kMaxNetworkBytes = std::uint64_t(1) << 30;

bool readExactly(std::string& into, std::size_t count) {
    into.resize(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(STDIN_FILENO, into.data() + done, count - done);
        if (got <= 0) {
            return false;
        }
        done += std::size_t(got);
    }
    return true;
}

bool readPiece(std::string& into, std::uint64_t limit) {
    std::string prefix;
    if (!readExactly(prefix, 8)) {
        return false;
    }
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) {
        length = (length << 8) | static_cast<unsigned char>(prefix[std::size_t(i)]);
    }
    return length <= limit && readExactly(into, std::size_t(length));
}

std::string verdict() {
    std::string greeting;
    std::string description;
    std::string network;
    if (!readExactly(greeting, model::kProbeGreeting.size()) || greeting != model::kProbeGreeting ||
        !readPiece(description, kMaxDescriptionBytes) || !readPiece(network, kMaxNetworkBytes)) {
        return "error\tthe model could not be received";
    }
    std::string error;
    const auto parsed = SemanticModelDescription::parse(description, &error);
    if (!parsed) {
        return "error\t" + error;
    }
    const auto loaded = klipta_semantic_runtime()->read(network, error);
    if (!loaded) {
        return "error\t" + error;
    }
    // What the application runs first: one pass over a grey square.
    const int side = parsed->inputSize;
    const std::vector<float> input(std::size_t(3) * side * side, 114.0f / 255.0f);
    SemanticNetwork::Tensor output;
    if (!loaded->forward(input, side, output, error)) {
        return "error\t" + error;
    }
    return "ok";
}

}  // namespace

int main() {
    std::string line = verdict();
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // No teardown of a large network: the verdict is all that counts.
    ::_exit(0);
}
