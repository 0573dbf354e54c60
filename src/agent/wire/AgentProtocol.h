#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The records exchanged between the `klipta` tool and the application: one
// request and one response per connection, each one line of JSON. Both sides
// use these definitions, so every record can be encoded and decoded.
//
// Qt-free on purpose: the command-line tool links this library and must start
// fast without the toolkit.
namespace klipta {

enum class AgentAction { status, windows, displays, capture };

// The wire word of an action ("status", "windows", "displays", "capture").
std::string_view agentActionWord(AgentAction action);
// Only the four words, spelled exactly so, convert.
std::optional<AgentAction> agentActionFromWord(std::string_view word);

struct AgentRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const AgentRect&) const = default;
};

struct AgentRequest {
    AgentAction action = AgentAction::status;
    std::optional<std::string> app;
    std::optional<std::int32_t> pid;
    std::optional<std::string> title;
    std::optional<bool> includeSelf;
    std::optional<bool> allLayers;
    std::optional<bool> onScreenOnly;
    std::optional<std::uint32_t> windowID;
    std::optional<std::uint32_t> displayID;
    std::optional<bool> screen;
    std::optional<AgentRect> rect;
    std::optional<bool> includeShadow;
    std::optional<std::string> format;
    std::optional<std::string> outputPath;

    bool operator==(const AgentRequest&) const = default;
};

struct AgentErrorPayload {
    std::string code;
    std::string message;

    bool operator==(const AgentErrorPayload&) const = default;
};

struct AgentStatusPayload {
    std::string appName;
    std::string version;
    std::string bundleID;
    std::int32_t pid = 0;
    std::string socketPath;
    std::optional<std::string> agentSaveDirectory;
    bool screenRecordingGranted = false;
    bool accessibilityGranted = false;

    bool operator==(const AgentStatusPayload&) const = default;
};

struct AgentWindowInfo {
    std::uint32_t windowID = 0;
    std::string title;
    std::string appName;
    std::optional<std::string> bundleID;
    std::int32_t pid = 0;
    AgentRect frame;
    std::int64_t layer = 0;
    bool isOnScreen = false;
    bool isActive = false;
    std::optional<std::uint32_t> displayID;

    bool operator==(const AgentWindowInfo&) const = default;
};

struct AgentDisplayInfo {
    std::uint32_t displayID = 0;
    AgentRect frame;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double scale = 1;
    bool isMain = false;

    bool operator==(const AgentDisplayInfo&) const = default;
};

struct AgentCapturePayload {
    std::string path;
    std::string format;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double scale = 1;
    std::string targetKind;
    std::optional<AgentWindowInfo> window;
    std::optional<std::uint32_t> displayID;
    std::optional<AgentRect> rect;
    std::string capturedAt;
    std::int64_t elapsedMs = 0;

    bool operator==(const AgentCapturePayload&) const = default;
};

struct AgentResponse {
    bool ok = false;
    std::optional<AgentErrorPayload> error;
    std::optional<AgentStatusPayload> status;
    std::optional<std::vector<AgentWindowInfo>> windows;
    std::optional<std::vector<AgentDisplayInfo>> displays;
    std::optional<AgentCapturePayload> capture;

    bool operator==(const AgentResponse&) const = default;

    // `ok` false with only `error` set.
    static AgentResponse failure(std::string code, std::string message);
};

// Thrown by the encoders (a value that JSON cannot hold) and the decoders (text
// that is not the record). `what()` is one human-readable sentence.
class AgentWireError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when `text` is well-formed UTF-8: no stray continuation bytes,
// overlong forms, surrogates or values beyond U+10FFFF.
bool isValidUtf8(std::string_view text);

// Encoding: compact, keys in ascending byte order, absent optionals left out,
// "/" written as "\/", non-ASCII written raw, control characters escaped (so
// the text never holds a newline byte). A non-finite number fails the whole
// encoding. A request whose text is not UTF-8 fails too: what it would
// carry instead is not what was asked. In a response (window titles and
// messages come from elsewhere) such bytes are written as U+FFFD.
std::string encodeAgentRequest(const AgentRequest& request);
std::string encodeAgentResponse(const AgentResponse& response);

// Decoding: exactly one JSON object; keys matched exactly, unknown keys
// ignored; a missing or null required key fails, a null optional is absent;
// wrong JSON types fail; integers must be whole and within the field's range.
AgentRequest decodeAgentRequest(std::string_view text);
AgentResponse decodeAgentResponse(std::string_view text);

}  // namespace klipta
