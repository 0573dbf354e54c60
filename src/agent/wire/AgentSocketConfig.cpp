#include "agent/wire/AgentSocketConfig.h"

#include <string_view>
#include <unistd.h>

extern char** environ;

namespace klipta::AgentSocketConfig {

namespace {

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::string defaultSocketPath(const Environment& environment, std::uint32_t uid) {
    if (const auto it = environment.find("KLIPTA_SOCKET"); it != environment.end()) {
        std::string path = trimmed(it->second);
        if (!path.empty()) {
            return path;
        }
    }
    return "/tmp/klipta-agent-" + std::to_string(uid) + ".sock";
}

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        environment.emplace(std::string(text.substr(0, equals)),
                            std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace klipta::AgentSocketConfig
