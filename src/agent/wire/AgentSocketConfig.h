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
// relative paths included); else "klipta-agent.sock" in XDG_RUNTIME_DIR when
// that names a private folder of `uid` (see isPrivateFolder) and the path
// fits kMaxPathBytes; else "/tmp/klipta-agent-<uid>.sock". In /tmp anyone
// may take that name first, and a socket of another user there cannot be
// removed; in the runtime folder no one else can.
std::string defaultSocketPath(const Environment& environment, std::uint32_t uid);

// True when `path` is absolute and names a folder (links followed) that
// `uid` owns and that no one else may enter, read or write: what a session's
// XDG_RUNTIME_DIR is.
bool isPrivateFolder(const std::string& path, std::uint32_t uid);

// The process environment as a map (the first of duplicate names wins).
Environment processEnvironment();

// White space and line breaks removed from both ends.
std::string trimmed(const std::string& text);

}  // namespace AgentSocketConfig

}  // namespace klipta
