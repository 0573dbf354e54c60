#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace klipta {

// Where the agent socket lives. The application and the `klipta` tool compute
// the path with the same rule, so they meet without any configuration.
namespace AgentSocketConfig {

using Environment = std::map<std::string, std::string>;

// The longest path a socket may have, in UTF-8 bytes. Kept at the smallest
// limit among the systems we care about, so a path that works here works
// everywhere.
inline constexpr std::size_t kMaxPathBytes = 103;

// The trimmed value of KLIPTA_SOCKET when it is not blank (used as given,
// relative paths included), else "/tmp/klipta-agent-<uid>.sock".
std::string defaultSocketPath(const Environment& environment, std::uint32_t uid);

// The process environment as a map (the first of duplicate names wins).
Environment processEnvironment();

// White space and line breaks removed from both ends.
std::string trimmed(const std::string& text);

}  // namespace AgentSocketConfig

}  // namespace klipta
