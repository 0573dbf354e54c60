/*
 * Picks the socket path from a map of environment variables, taking the first candidate that
 * qualifies. processEnvironment() builds such a map, and defaultSocketPath() depends on nothing
 * else but the uid and the state of the runtime folder. No step creates a folder or a socket.
 */
#include "agent/wire/AgentSocketConfig.h"

#include <string_view>
#include <sys/stat.h>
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

bool isPrivateFolder(const std::string& path, std::uint32_t uid) {
    struct stat info {};
    // The tests run left to right, so `info` is read only after stat() succeeded. Mask 077 covers
    // the group and other bits: mode 0700 passes, 0750 fails.
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

std::string defaultSocketPath(const Environment& environment, std::uint32_t uid) {
    if (const auto it = environment.find("KLIPTA_SOCKET"); it != environment.end()) {
        std::string path = trimmed(it->second);
        if (!path.empty()) {
            return path;
        }
    }
    if (const auto it = environment.find("XDG_RUNTIME_DIR"); it != environment.end()) {
        std::string folder = it->second;
        // Stopping at one character keeps "/" from becoming empty; "/run/x//" becomes "/run/x".
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        const std::string path = folder + "/klipta-agent.sock";
        if (path.size() <= kMaxPathBytes && isPrivateFolder(folder, uid)) {
            return path;
        }
    }
    return "/tmp/klipta-agent-" + std::to_string(uid) + ".sock";
}

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives "A" and "b=c".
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
