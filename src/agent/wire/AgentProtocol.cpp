/*
 * Turns agent requests and responses into one line of JSON text and back, using nlohmann's json
 * value as the step in between. Encoding fills a json object through the toJson overloads and put,
 * and serialize then writes it with this code's own writer, which escapes control characters so
 * that the newline can end a message on the socket. Decoding parses the text into an object, and
 * an ObjectReader fetches each field by key, checks its type and range, and descends into nested
 * records. Both directions spell the keys separately, so a changed key has to change in both. Bad
 * input surfaces as AgentWireError.
 */
#include "agent/wire/AgentProtocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace klipta {

using nlohmann::json;

namespace {

// A word's position is the numeric value of its AgentAction: both lookups cast between index and
// enumerator. Reordering this table or the enum alone would change what a word means on the wire.
constexpr std::array<std::string_view, 4> kActionWords = {"status", "windows", "displays",
                                                          "capture"};

// ---------------------------------------------------------------- writing

// Decodes one UTF-8 sequence at `s[i]`; answers its length, or 0 when the
// bytes there are not well-formed UTF-8 (overlong, surrogate, beyond U+10FFFF,
// truncated).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    // The cast to unsigned matters where char is signed: a byte such as 0xE2 would otherwise be
    // negative and spoil the masks and shifts below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // The smallest code point that needs a sequence of this length. It exposes overlong forms: C0
    // AF decodes to 0x2F, which is below 0x80 and so is refused.
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        cp = lead & 0x07;
    } else {
        // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
        return 0;
    }
    // Has to come before the loop, which reads up to s[i + length - 1] without a bounds check of
    // its own.
    if (i + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds its low six bits. For E2 82 AC the lead gives 0x2, then
        // 0x82, then 0x20AC, the euro sign.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // ED A0 80 has the right bit pattern but gives 0xD800, a surrogate, and F4 90 80 80 gives
    // 0x110000, past the end of Unicode; neither can be caught from the bit patterns above.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Accepts any bytes and still produces a well-formed JSON string: valid multi-byte text is copied
// unescaped, and the rest is replaced. Callers that must not lose bytes have to check beforehand,
// as requireUtf8 does for requests.
void writeString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(s, i);
            if (length == 0) {
                out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not UTF-8
                // Steps over one byte, not the length the lead byte promised, so good text after
                // it survives: E2 82 41 becomes two replacement characters followed by "A".
                ++i;
            } else {
                out.append(s.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            // JSON permits this escape without demanding it, and a parser gives the plain slash
            // back. The path /tmp/a travels as \/tmp\/a, so comparing encoded text with a raw path
            // fails.
            case '/':
                out.append("\\/");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

// Writes a value and, by recursion, what it contains, with no spaces or line breaks between
// tokens. Together with the escaping in writeString this keeps the result on one line, which the
// newline-terminated exchange depends on.
void writeValue(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::object: {
            // nlohmann keeps object members in a std::map: ascending byte order.
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                writeString(out, key);
                out.push_back(':');
                writeValue(out, member);
            }
            out.push_back('}');
            break;
        }
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                writeValue(out, element);
            }
            out.push_back(']');
            break;
        }
        case json::value_t::string:
            writeString(out, value.get_ref<const std::string&>());
            break;
        case json::value_t::boolean:
            out.append(value.get<bool>() ? "true" : "false");
            break;
        case json::value_t::number_integer:
            out.append(std::to_string(value.get<std::int64_t>()));
            break;
        // Kept apart from the signed case because an unsigned value above the signed 64-bit
        // maximum would come out negative there.
        case json::value_t::number_unsigned:
            out.append(std::to_string(value.get<std::uint64_t>()));
            break;
        case json::value_t::number_float: {
            const double number = value.get<double>();
            // JSON has no spelling for NaN or infinity, and to_chars would write "nan" or "inf",
            // which a parser rejects. Throwing here abandons the whole message, so one such
            // coordinate fails the entire encoding.
            if (!std::isfinite(number)) {
                throw AgentWireError("A number that is not finite cannot be written as JSON.");
            }
            // Shortest text that reads back to the same double.
            std::array<char, 32> buffer{};
            // 32 characters suffice, since the shortest form of a double takes at most 24.
            // to_chars adds no terminating NUL, so result.ptr marks the end. A whole number loses
            // its fraction: 1920.0 is written as 1920, and the reader for double therefore has to
            // accept integers.
            const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
            out.append(buffer.data(), result.ptr);
            break;
        }
        // The builders below leave absent fields out instead of storing null, so this is a
        // fallback that keeps the output valid JSON.
        case json::value_t::null:
        case json::value_t::binary:
        case json::value_t::discarded:
            out.append("null");
            break;
    }
}

// Declared ahead of its definition because the toJson overloads call it, while its definition in
// turn reaches those overloads through toJsonValue.
template <typename T>
void put(json& object, const char* key, const std::optional<T>& value);

// The keys in each toJson overload have to match those in the ObjectReader::read overload for the
// same type. Numbers are not checked here; a coordinate that is not finite is refused later, in
// writeValue.
json toJson(const AgentRect& rect) {
    json object = json::object();
    object["x"] = rect.x;
    object["y"] = rect.y;
    object["width"] = rect.width;
    object["height"] = rect.height;
    return object;
}

json toJson(const AgentErrorPayload& error) {
    json object = json::object();
    object["code"] = error.code;
    object["message"] = error.message;
    return object;
}

json toJson(const AgentStatusPayload& status) {
    json object = json::object();
    object["appName"] = status.appName;
    object["version"] = status.version;
    object["bundleID"] = status.bundleID;
    object["pid"] = status.pid;
    object["socketPath"] = status.socketPath;
    put(object, "agentSaveDirectory", status.agentSaveDirectory);
    object["screenRecordingGranted"] = status.screenRecordingGranted;
    object["accessibilityGranted"] = status.accessibilityGranted;
    return object;
}

json toJson(const AgentWindowInfo& window) {
    json object = json::object();
    object["windowID"] = window.windowID;
    object["title"] = window.title;
    object["appName"] = window.appName;
    put(object, "bundleID", window.bundleID);
    object["pid"] = window.pid;
    object["frame"] = toJson(window.frame);
    object["layer"] = window.layer;
    object["isOnScreen"] = window.isOnScreen;
    object["isActive"] = window.isActive;
    put(object, "displayID", window.displayID);
    return object;
}

json toJson(const AgentDisplayInfo& display) {
    json object = json::object();
    object["displayID"] = display.displayID;
    object["frame"] = toJson(display.frame);
    object["pixelWidth"] = display.pixelWidth;
    object["pixelHeight"] = display.pixelHeight;
    object["scale"] = display.scale;
    object["isMain"] = display.isMain;
    return object;
}

json toJson(const AgentCapturePayload& capture) {
    json object = json::object();
    object["path"] = capture.path;
    object["format"] = capture.format;
    object["pixelWidth"] = capture.pixelWidth;
    object["pixelHeight"] = capture.pixelHeight;
    object["scale"] = capture.scale;
    object["targetKind"] = capture.targetKind;
    put(object, "window", capture.window);
    put(object, "displayID", capture.displayID);
    put(object, "rect", capture.rect);
    object["capturedAt"] = capture.capturedAt;
    object["elapsedMs"] = capture.elapsedMs;
    return object;
}

// Keeps the order of the elements, and gives [] for an empty list, not null.
template <typename T>
json toJson(const std::vector<T>& values) {
    json array = json::array();
    for (const auto& value : values) {
        array.push_back(toJson(value));
    }
    return array;
}

// Chooses at compile time: strings, numbers and booleans become JSON scalars directly, and other
// types go to their toJson overload. A new record type used in an optional field needs such an
// overload, or put does not compile for it.
template <typename T>
json toJsonValue(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return json(value);
    } else {
        return toJson(value);
    }
}

// Tests presence, not truth: an absent optional leaves the key out, while false, 0 and an empty
// string are written. An includeSelf of false is sent as "includeSelf":false and so stays distinct
// from one that was not given.
template <typename T>
void put(json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = toJsonValue(*value);
    }
}

// A request is sent as asked or not at all: text that is not UTF-8 cannot
// travel in a JSON string, and the stand-in character would name another
// file, title or application.
void requireUtf8(const char* key, const std::optional<std::string>& value) {
    if (value && !isValidUtf8(*value)) {
        throw AgentWireError(std::string("The value for key \"") + key +
                             "\" in AgentRequest is not UTF-8 text, which a request cannot carry.");
    }
}

std::string serialize(const json& value) {
    std::string out;
    out.reserve(256);
    writeValue(out, value);
    return out;
}

// ---------------------------------------------------------------- reading

[[noreturn]] void fail(std::string_view record, std::string_view key, std::string_view problem) {
    // Builds one sentence around `problem`, which therefore comes without a full stop:
    // "AgentRequest", "action" and "is missing" give: The value for key "action" in AgentRequest
    // is missing.
    std::string message = "The value for key \"";
    message.append(key).append("\" in ").append(record).append(" ").append(problem).append(".");
    throw AgentWireError(message);
}

// Reads a JSON number into Int without wrapping or rounding. nlohmann stores a parsed number as
// unsigned, signed or floating point depending on how it was written, so each form has its own
// range check. A whole number in floating form counts: 5.0 and 5e0 read as 5, while 5.5 is
// refused.
template <typename Int>
Int readInteger(const json& value, std::string_view record, std::string_view key,
                std::string_view kind) {
    using Limits = std::numeric_limits<Int>;
    // Has to be tested first, because is_number_integer is also true for unsigned values, and
    // reading a large one as signed would make it negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Limits::max())) {
            fail(record, key, std::string("is out of range for ").append(kind));
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // For an unsigned Int the minimum is 0, so -1 is refused here and does not wrap to a huge
        // value. The test for number > 0 keeps negative values out of the unsigned comparison,
        // where they would look enormous.
        if (number < static_cast<std::int64_t>(Limits::min()) ||
            (number > 0 &&
             static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max()))) {
            fail(record, key, std::string("is out of range for ").append(kind));
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number) {
            fail(record, key, std::string("is not a whole number (expected ").append(kind) + ")");
        }
        // One past the maximum, as a power of two that a double holds exactly: 2147483648 for a
        // signed 32-bit integer. The 64-bit maximum itself would round up to 2^63 as a double, so
        // the bound is exclusive. The range test has to precede the cast, which is undefined for
        // values that do not fit.
        const double upper = std::ldexp(1.0, Limits::digits);
        const double lower = Limits::is_signed ? -upper : 0.0;
        if (number < lower || number >= upper) {
            fail(record, key, std::string("is out of range for ").append(kind));
        }
        return static_cast<Int>(number);
    }
    fail(record, key, std::string("is not a number (expected ").append(kind) + ")");
}

// Typed access to the fields of one JSON object. `required` and `optional` look a key up and let
// the type of the result select the `read` overload. The object is held by reference, so it has to
// outlive the reader. `record` serves error messages alone, and keys that nobody asks for are
// ignored.
struct ObjectReader {
    const json& object;
    std::string_view record;

    const json* find(std::string_view key) const {
        // An explicit null counts as absent: an optional field then reads as empty, and a required
        // one is reported as missing. The pointer returned points into `object`.
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) {
            return nullptr;
        }
        return &*it;
    }

    template <typename T>
    T required(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr) {
            fail(record, key, "is missing");
        }
        T result{};
        read(*value, key, result);
        return result;
    }

    // Forgives absence, not a wrong type: a pid given as the string "7" throws instead of being
    // treated as not given.
    template <typename T>
    std::optional<T> optional(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        T result{};
        read(*value, key, result);
        return result;
    }

    // Takes true and false alone; neither 1 nor the string "true" is converted.
    void read(const json& value, std::string_view key, bool& out) const {
        if (!value.is_boolean()) {
            fail(record, key, "is not a boolean");
        }
        out = value.get<bool>();
    }
    void read(const json& value, std::string_view key, std::int32_t& out) const {
        out = readInteger<std::int32_t>(value, record, key, "a signed 32-bit integer");
    }
    void read(const json& value, std::string_view key, std::uint32_t& out) const {
        out = readInteger<std::uint32_t>(value, record, key, "an unsigned 32-bit integer");
    }
    void read(const json& value, std::string_view key, std::int64_t& out) const {
        out = readInteger<std::int64_t>(value, record, key, "a signed 64-bit integer");
    }
    void read(const json& value, std::string_view key, double& out) const {
        // Integers pass as well, which the writer relies on, because it sends 1920.0 as 1920.
        if (!value.is_number()) {
            fail(record, key, "is not a number");
        }
        out = value.get<double>();
        if (!std::isfinite(out)) {
            fail(record, key, "is not a finite number");
        }
    }
    void read(const json& value, std::string_view key, std::string& out) const {
        if (!value.is_string()) {
            fail(record, key, "is not a string");
        }
        out = value.get<std::string>();
    }
    void read(const json& value, std::string_view key, AgentAction& out) const {
        if (!value.is_string()) {
            fail(record, key, "is not a string");
        }
        // The word has to match exactly, case included, so "Status" is refused. The message below
        // spells out the words of kActionWords and has to be kept in step with it.
        const auto action = agentActionFromWord(value.get_ref<const std::string&>());
        if (!action) {
            fail(record, key, "is not one of status, windows, displays or capture");
        }
        out = *action;
    }
    // Decodes the whole list or throws at the first bad element. The elements share the key of the
    // array in error messages, so the message does not tell which element failed.
    template <typename T>
    void read(const json& value, std::string_view key, std::vector<T>& out) const {
        if (!value.is_array()) {
            fail(record, key, "is not an array");
        }
        out.clear();
        out.reserve(value.size());
        for (const auto& element : value) {
            T item{};
            read(element, key, item);
            out.push_back(std::move(item));
        }
    }
    // The record overloads are defined after the struct because they go through `nested`, which
    // returns an ObjectReader by value and so needs the complete type.
    void read(const json& value, std::string_view key, AgentRect& out) const;
    void read(const json& value, std::string_view key, AgentErrorPayload& out) const;
    void read(const json& value, std::string_view key, AgentStatusPayload& out) const;
    void read(const json& value, std::string_view key, AgentWindowInfo& out) const;
    void read(const json& value, std::string_view key, AgentDisplayInfo& out) const;
    void read(const json& value, std::string_view key, AgentCapturePayload& out) const;
};

// Checks that a field holds an object and returns a reader for it. `record` and `key` describe the
// parent, for an error about the field itself; errors inside it name the nested record, so a
// window frame without a width is reported as "width" in AgentRect. The reader refers to `value`
// and does not copy it.
ObjectReader nested(const json& value, std::string_view record, std::string_view key,
                    std::string_view nestedRecord) {
    if (!value.is_object()) {
        fail(record, key, std::string("is not an object (expected ").append(nestedRecord) + ")");
    }
    return ObjectReader{value, nestedRecord};
}

// All four numbers are needed and have to be finite, but their sign is not checked: a negative
// width decodes as it stands. As in the other record overloads, a throw midway leaves `out` partly
// filled, which does no harm because the callers pass a local that is then discarded.
void ObjectReader::read(const json& value, std::string_view key, AgentRect& out) const {
    const ObjectReader r = nested(value, record, key, "AgentRect");
    out.x = r.required<double>("x");
    out.y = r.required<double>("y");
    out.width = r.required<double>("width");
    out.height = r.required<double>("height");
}

void ObjectReader::read(const json& value, std::string_view key, AgentErrorPayload& out) const {
    const ObjectReader r = nested(value, record, key, "AgentErrorPayload");
    out.code = r.required<std::string>("code");
    out.message = r.required<std::string>("message");
}

void ObjectReader::read(const json& value, std::string_view key, AgentStatusPayload& out) const {
    const ObjectReader r = nested(value, record, key, "AgentStatusPayload");
    out.appName = r.required<std::string>("appName");
    out.version = r.required<std::string>("version");
    out.bundleID = r.required<std::string>("bundleID");
    out.pid = r.required<std::int32_t>("pid");
    out.socketPath = r.required<std::string>("socketPath");
    out.agentSaveDirectory = r.optional<std::string>("agentSaveDirectory");
    out.screenRecordingGranted = r.required<bool>("screenRecordingGranted");
    out.accessibilityGranted = r.required<bool>("accessibilityGranted");
}

// bundleID and displayID may be missing, and the window still decodes; any other field that is
// absent fails it, and with it the list it belongs to.
void ObjectReader::read(const json& value, std::string_view key, AgentWindowInfo& out) const {
    const ObjectReader r = nested(value, record, key, "AgentWindowInfo");
    out.windowID = r.required<std::uint32_t>("windowID");
    out.title = r.required<std::string>("title");
    out.appName = r.required<std::string>("appName");
    out.bundleID = r.optional<std::string>("bundleID");
    out.pid = r.required<std::int32_t>("pid");
    out.frame = r.required<AgentRect>("frame");
    out.layer = r.required<std::int64_t>("layer");
    out.isOnScreen = r.required<bool>("isOnScreen");
    out.isActive = r.required<bool>("isActive");
    out.displayID = r.optional<std::uint32_t>("displayID");
}

void ObjectReader::read(const json& value, std::string_view key, AgentDisplayInfo& out) const {
    const ObjectReader r = nested(value, record, key, "AgentDisplayInfo");
    out.displayID = r.required<std::uint32_t>("displayID");
    out.frame = r.required<AgentRect>("frame");
    out.pixelWidth = r.required<std::int64_t>("pixelWidth");
    out.pixelHeight = r.required<std::int64_t>("pixelHeight");
    out.scale = r.required<double>("scale");
    out.isMain = r.required<bool>("isMain");
}

// window, displayID and rect are read independently of targetKind: nothing here checks that the
// field fitting the kind is present.
void ObjectReader::read(const json& value, std::string_view key, AgentCapturePayload& out) const {
    const ObjectReader r = nested(value, record, key, "AgentCapturePayload");
    out.path = r.required<std::string>("path");
    out.format = r.required<std::string>("format");
    out.pixelWidth = r.required<std::int64_t>("pixelWidth");
    out.pixelHeight = r.required<std::int64_t>("pixelHeight");
    out.scale = r.required<double>("scale");
    out.targetKind = r.required<std::string>("targetKind");
    out.window = r.optional<AgentWindowInfo>("window");
    out.displayID = r.optional<std::uint32_t>("displayID");
    out.rect = r.optional<AgentRect>("rect");
    out.capturedAt = r.required<std::string>("capturedAt");
    out.elapsedMs = r.required<std::int64_t>("elapsedMs");
}

// Parses the text into a json value of its own, so `text` need not outlive the call. The caller
// has to keep the result in a variable for as long as an ObjectReader refers to it.
json parseObject(std::string_view text, std::string_view record) {
    // JSON has no place for a raw NUL byte, but the parser takes one for the
    // end of its input: a valid object followed by a NUL and garbage would
    // read as that object alone.
    if (text.find('\0') != std::string_view::npos) {
        throw AgentWireError("The data is not valid JSON (it holds a NUL byte).");
    }
    json value;
    try {
        value = json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {
        // nlohmann prefixes its messages with "[json.exception.…] ".
        std::string_view detail = error.what();
        // Cuts a prefix such as "[json.exception.parse_error.101] " so that the message starts
        // with the description; a message without one stays whole. `detail` is a view into the
        // exception's text, so it has to be copied into `message` before this handler ends.
        if (const auto end = detail.find("] ");
            !detail.empty() && detail.front() == '[' && end != std::string_view::npos) {
            detail.remove_prefix(end + 2);
        }
        std::string message = "The data is not valid JSON (";
        message.append(detail).append(").");
        throw AgentWireError(message);
    }
    // Arrays and bare values such as [] or 5 are valid JSON too and get past the parser, but the
    // ObjectReader built on the result needs an object.
    if (!value.is_object()) {
        std::string message = "The data is not a JSON object (expected ";
        message.append(record).append(").");
        throw AgentWireError(message);
    }
    return value;
}

}  // namespace

std::string_view agentActionWord(AgentAction action) {
    // A value outside the table makes at() throw std::out_of_range, which is not an
    // AgentWireError.
    return kActionWords.at(static_cast<std::size_t>(action));
}

std::optional<AgentAction> agentActionFromWord(std::string_view word) {
    for (std::size_t i = 0; i < kActionWords.size(); ++i) {
        if (kActionWords[i] == word) {
            return static_cast<AgentAction>(i);
        }
    }
    return std::nullopt;
}

// Sets nothing beyond ok and error, so a code of "timeout" with the message "Late" is encoded as
// {"error":{"code":"timeout","message":"Late"},"ok":false}.
AgentResponse AgentResponse::failure(std::string code, std::string message) {
    AgentResponse response;
    response.ok = false;
    response.error = AgentErrorPayload{std::move(code), std::move(message)};
    return response;
}

// Stops at the first ill-formed sequence. Empty text is valid, and so is a NUL character, so
// passing this test does not make a string usable as a file name.
bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// The text checks come first because writeString would replace bad bytes without an error; a new
// text field needs its own requireUtf8 line. The order of the put calls has no effect on the
// output, whose keys are sorted. A request with nothing but an action becomes, for example,
// {"action":"status"}.
std::string encodeAgentRequest(const AgentRequest& request) {
    requireUtf8("app", request.app);
    requireUtf8("title", request.title);
    requireUtf8("format", request.format);
    requireUtf8("outputPath", request.outputPath);
    json object = json::object();
    object["action"] = std::string(agentActionWord(request.action));
    put(object, "app", request.app);
    put(object, "pid", request.pid);
    put(object, "title", request.title);
    put(object, "includeSelf", request.includeSelf);
    put(object, "allLayers", request.allLayers);
    put(object, "onScreenOnly", request.onScreenOnly);
    put(object, "windowID", request.windowID);
    put(object, "displayID", request.displayID);
    put(object, "screen", request.screen);
    put(object, "rect", request.rect);
    put(object, "includeShadow", request.includeShadow);
    put(object, "format", request.format);
    put(object, "outputPath", request.outputPath);
    return serialize(object);
}

// Unlike a request, a response is not refused for text that is not UTF-8: a window title with
// stray bytes goes out with replacement characters, so one odd title does not cost the caller the
// whole list.
std::string encodeAgentResponse(const AgentResponse& response) {
    json object = json::object();
    object["ok"] = response.ok;
    put(object, "error", response.error);
    put(object, "status", response.status);
    // A list that is absent leaves its key out, while an empty one is written as []. The client
    // can thus tell that no window matched from an answer that carries no window list.
    if (response.windows) {
        object["windows"] = toJson(*response.windows);
    }
    if (response.displays) {
        object["displays"] = toJson(*response.displays);
    }
    put(object, "capture", response.capture);
    return serialize(object);
}

// Nothing but `action` is required, and combinations are not judged: a request with both windowID
// and displayID decodes with both set. `object` has to stay a named local, since the reader refers
// to it.
AgentRequest decodeAgentRequest(std::string_view text) {
    const json object = parseObject(text, "AgentRequest");
    const ObjectReader r{object, "AgentRequest"};
    AgentRequest request;
    request.action = r.required<AgentAction>("action");
    request.app = r.optional<std::string>("app");
    request.pid = r.optional<std::int32_t>("pid");
    request.title = r.optional<std::string>("title");
    request.includeSelf = r.optional<bool>("includeSelf");
    request.allLayers = r.optional<bool>("allLayers");
    request.onScreenOnly = r.optional<bool>("onScreenOnly");
    request.windowID = r.optional<std::uint32_t>("windowID");
    request.displayID = r.optional<std::uint32_t>("displayID");
    request.screen = r.optional<bool>("screen");
    request.rect = r.optional<AgentRect>("rect");
    request.includeShadow = r.optional<bool>("includeShadow");
    request.format = r.optional<std::string>("format");
    request.outputPath = r.optional<std::string>("outputPath");
    // A file name ends at its first NUL: the file written would not be the
    // one the request names.
    if (request.outputPath && request.outputPath->find('\0') != std::string::npos) {
        fail("AgentRequest", "outputPath", "holds the character U+0000");
    }
    return request;
}

// `ok` is required but not compared with the other fields: a response with ok false and no error
// decodes, so callers have to test `error` before using it, as exchangeLine does.
AgentResponse decodeAgentResponse(std::string_view text) {
    const json object = parseObject(text, "AgentResponse");
    const ObjectReader r{object, "AgentResponse"};
    AgentResponse response;
    response.ok = r.required<bool>("ok");
    response.error = r.optional<AgentErrorPayload>("error");
    response.status = r.optional<AgentStatusPayload>("status");
    response.windows = r.optional<std::vector<AgentWindowInfo>>("windows");
    response.displays = r.optional<std::vector<AgentDisplayInfo>>("displays");
    response.capture = r.optional<AgentCapturePayload>("capture");
    return response;
}

}  // namespace klipta
