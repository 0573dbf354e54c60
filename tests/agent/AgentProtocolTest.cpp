/*
 * Pins down the JSON form of agent requests and responses: the exact bytes the encoders write and
 * the texts the decoders take or refuse. Encode tests compare with literal strings, so a change in
 * key order, spacing or escaping makes them fail. Round-trip tests feed encoder output back into
 * the decoder and compare whole records, while decode tests start from handwritten JSON. Text or
 * numbers that cannot be carried are expected to surface as AgentWireError. The tests share no
 * state; sampleWindow builds a new record per call, so a caller may clear fields in its copy.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "agent/wire/AgentProtocol.h"

namespace klipta {
namespace {

// Fills both optional fields, bundleID and displayID; a test that needs them absent resets them
// itself. The title mixes non-ASCII text with a slash and the frame has a fractional y, so one
// record covers raw Unicode, the escaped slash and both whole and fractional numbers.
AgentWindowInfo sampleWindow() {
    AgentWindowInfo window;
    window.windowID = 4194311;
    window.title = "终端 — ~/src";
    window.appName = "xterm";
    window.bundleID = "xterm";
    window.pid = 4242;
    window.frame = {10, 20.5, 640, 480};
    window.layer = 0;
    window.isOnScreen = true;
    window.isActive = false;
    window.displayID = 66;
    return window;
}

TEST(AgentProtocolEncode, UnauthorizedAnswerHasExactBytes) {
    EXPECT_EQ(encodeAgentResponse(AgentResponse::failure("unauthorized", "Peer UID mismatch.")),
              R"({"error":{"code":"unauthorized","message":"Peer UID mismatch."},"ok":false})");
}

// A boolean set to false is still written, as allLayers and screen show; only an unset field loses
// its key. Expected keys are in byte order at both levels, so rect lists height before x although
// the struct is filled x first.
TEST(AgentProtocolEncode, RequestKeysAreSortedAndCompact) {
    AgentRequest request;
    request.action = AgentAction::capture;
    request.app = "a";
    request.pid = -3;
    request.title = "t";
    request.includeSelf = true;
    request.allLayers = false;
    request.onScreenOnly = true;
    // 4294967295 is the largest 32-bit unsigned value and must come out as plain digits, neither
    // negative nor in exponent form.
    request.windowID = 4294967295u;
    request.displayID = 7;
    request.screen = false;
    // Whole doubles are written without a fraction (1, not 1.0), while 2.5 keeps its own.
    request.rect = AgentRect{1, 2.5, 3, 4};
    request.includeShadow = true;
    request.format = "png";
    request.outputPath = "/tmp/x.png";
    EXPECT_EQ(encodeAgentRequest(request),
              R"({"action":"capture","allLayers":false,"app":"a","displayID":7,"format":"png",)"
              R"("includeSelf":true,"includeShadow":true,"onScreenOnly":true,)"
              R"("outputPath":"\/tmp\/x.png","pid":-3,"rect":{"height":4,"width":3,"x":1,"y":2.5},)"
              R"("screen":false,"title":"t","windowID":4294967295})");
    // A default request has the action status and nothing else set, so unset fields vanish instead
    // of appearing as null.
    EXPECT_EQ(encodeAgentRequest(AgentRequest{}), R"({"action":"status"})");
}

TEST(AgentProtocolEncode, CapturePayloadKeysAreSorted) {
    AgentResponse response;
    response.ok = true;
    AgentCapturePayload capture;
    capture.path = "/a";
    capture.format = "png";
    capture.pixelWidth = 2;
    capture.pixelHeight = 1;
    capture.scale = 2;
    capture.targetKind = "window_rect";
    AgentWindowInfo window = sampleWindow();
    // With these two cleared, the nested window must drop both keys. The displayID in the expected
    // text therefore comes from the capture itself, not from the window.
    window.bundleID.reset();
    window.displayID.reset();
    capture.window = window;
    capture.displayID = 1;
    capture.rect = AgentRect{0, 0, 1, 0.5};
    capture.capturedAt = "2025-06-30T14:25:01.123Z";
    // Zero is a value, not an absence: the expected text still holds "elapsedMs":0.
    capture.elapsedMs = 0;
    response.capture = capture;
    EXPECT_EQ(encodeAgentResponse(response),
              R"({"capture":{"capturedAt":"2025-06-30T14:25:01.123Z","displayID":1,"elapsedMs":0,)"
              R"("format":"png","path":"\/a","pixelHeight":1,"pixelWidth":2,)"
              R"("rect":{"height":0.5,"width":1,"x":0,"y":0},"scale":2,"targetKind":"window_rect",)"
              R"("window":{"appName":"xterm","frame":{"height":480,"width":640,"x":10,"y":20.5},)"
              R"("isActive":false,"isOnScreen":true,"layer":0,"pid":4242,)"
              R"("title":"终端 — ~\/src","windowID":4194311}},"ok":true})");
}

TEST(AgentProtocolEncode, StatusWithoutSaveFolderLeavesKeyOut) {
    AgentResponse response;
    response.ok = true;
    // Initialised by position, so reordering the struct's members changes what these values mean.
    // The nullopt is the save folder, whose key must be missing, and the last two booleans differ
    // so that swapping screenRecordingGranted and accessibilityGranted would be noticed.
    response.status = AgentStatusPayload{
        "Klipta", "0.1.0", "app.klipta.Klipta", 12, "/tmp/s.sock", std::nullopt, true, false};
    EXPECT_EQ(encodeAgentResponse(response),
              R"({"ok":true,"status":{"accessibilityGranted":false,"appName":"Klipta",)"
              R"("bundleID":"app.klipta.Klipta","pid":12,"screenRecordingGranted":true,)"
              R"("socketPath":"\/tmp\/s.sock","version":"0.1.0"}})");
}

// An optional list that is set but empty means "none found" and must stay distinct from a list
// that is not there, whose key is left out.
TEST(AgentProtocolEncode, EmptyListsAreWrittenAsEmptyArrays) {
    AgentResponse response;
    response.ok = true;
    response.windows = std::vector<AgentWindowInfo>{};
    EXPECT_EQ(encodeAgentResponse(response), R"({"ok":true,"windows":[]})");
    // Without this reset the second expected text would also need "windows":[].
    response.windows.reset();
    response.displays = std::vector<AgentDisplayInfo>{};
    EXPECT_EQ(encodeAgentResponse(response), R"({"displays":[],"ok":true})");
}

TEST(AgentProtocolEncode, StringsEscapeControlsAndSlashButKeepUnicodeRaw) {
    struct Case {
        std::string input;
        std::string written;
    };
    // The written side includes the surrounding quotes. The NUL case passes its length, 9, because
    // a plain literal would end at the NUL. In the invalid cases each bad byte gets its own
    // U+FFFD: two for the stray pair, three for the encoded surrogate.
    const Case cases[] = {
        {"a/b", R"("a\/b")"},
        {"line\nnext\r\t", R"("line\nnext\r\t")"},
        {"quote\" back\\", R"("quote\" back\\")"},
        {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
        {"截图失败", "\"截图失败\""},
        {"emoji 😀", "\"emoji 😀\""},
        // Bytes that are not UTF-8 become U+FFFD instead of breaking the line.
        {"bad\xff\xc3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a lone surrogate
    };
    for (const auto& c : cases) {
        const std::string encoded = encodeAgentResponse(AgentResponse::failure("c", c.input));
        EXPECT_EQ(encoded, R"({"error":{"code":"c","message":)" + c.written + R"(},"ok":false})")
            << c.input;
        // Even the input holding a real newline must encode to a single line, with the newline
        // turned into a backslash and an n.
        EXPECT_EQ(encoded.find('\n'), std::string::npos);
    }
}

// A request goes as asked or not at all: a stand-in character would make
// it name another file (or title, or application).
TEST(AgentProtocolEncode, RequestTextThatIsNotUtf8FailsTheEncoding) {
    // A hex escape swallows every hex digit after it, so the text following \xfe must not begin
    // with 0-9 or a-f; the n of "name" ends it.
    const std::string notUtf8 = "bad\xff\xfename.png";
    // Pairs the JSON key with a pointer to the matching member, so one loop can set the field and
    // also look for its key in the error text. A new optional string field in the request belongs
    // here too.
    const std::pair<const char*, std::optional<std::string> AgentRequest::*> fields[] = {
        {"app", &AgentRequest::app},
        {"title", &AgentRequest::title},
        {"format", &AgentRequest::format},
        {"outputPath", &AgentRequest::outputPath},
    };
    for (const auto& [key, field] : fields) {
        SCOPED_TRACE(key);
        AgentRequest request;
        request.action = AgentAction::capture;
        request.*field = notUtf8;
        // A try block rather than EXPECT_THROW, because the message has to be read: it must name
        // the offending field. ADD_FAILURE is reached only if nothing was thrown.
        try {
            encodeAgentRequest(request);
            ADD_FAILURE() << "encoded";
        } catch (const AgentWireError& error) {
            EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
        }
        // The same field with valid non-ASCII text must pass unchanged, which shows that the
        // refusal depends on the bytes and not on the field.
        request.*field = "Ünïcode 截图 😀.png";
        EXPECT_EQ(decodeAgentRequest(encodeAgentRequest(request)), request);
    }
}

TEST(AgentProtocolUtf8, WellFormedSequencesOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain/ascii.png", true},
        {"中文 😀 \xEF\xBF\xBD", true},  // U+FFFD itself is text like any other
        {"\xff", false},                // never a UTF-8 byte
        {"\x80", false},                // a continuation without a lead
        {"\xc3", false},                // a lead without its continuation
        {"\xc0\xaf", false},            // an overlong "/"
        {"\xed\xa0\x80", false},        // a surrogate
        {"\xf4\x90\x80\x80", false},    // beyond U+10FFFF
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(isValidUtf8(text), valid) << text;
    }
}

// JSON has no notation for NaN or infinity, so one such number anywhere must stop the encoding.
// Both encoders are tried, with the bad value inside a list element and inside a nested rect.
TEST(AgentProtocolEncode, NonFiniteNumbersFailTheWholeEncoding) {
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        AgentResponse displays;
        displays.ok = true;
        AgentDisplayInfo display;
        display.scale = bad;
        displays.displays = std::vector{display};
        EXPECT_THROW(encodeAgentResponse(displays), AgentWireError);

        AgentRequest request;
        request.rect = AgentRect{0, bad, 1, 1};
        EXPECT_THROW(encodeAgentRequest(request), AgentWireError);
    }
}

TEST(AgentProtocolEncode, FloatsReadBackToTheSameValue) {
    // These need enough digits or range to survive as text: 0.1 and 1/3 have no exact binary form,
    // 5e-324 is the smallest positive double and 1.7976931348623157e308 the largest finite one.
    for (const double value : {0.1, 1.0 / 3.0, -0.0, 1e21, 5e-324, 1.7976931348623157e308}) {
        AgentRequest request;
        request.rect = AgentRect{value, 0, 0, 0};
        const AgentRequest decoded = decodeAgentRequest(encodeAgentRequest(request));
        // ASSERT leaves the test here, so the dereference below never touches an empty optional.
        ASSERT_TRUE(decoded.rect);
        EXPECT_EQ(decoded.rect->x, value);
    }
}

TEST(AgentProtocolRoundTrip, ResponsesDecodeToEqualRecords) {
    AgentResponse windows;
    windows.ok = true;
    AgentWindowInfo bare = sampleWindow();
    bare.bundleID.reset();
    bare.displayID.reset();
    // One window with its optional fields and one without, so a list may mix both shapes.
    windows.windows = std::vector{sampleWindow(), bare};

    AgentResponse displays;
    displays.ok = true;
    // The second display sits left of the origin, so a negative x has to survive the trip.
    displays.displays =
        std::vector{AgentDisplayInfo{1, {0, 0, 1440, 900}, 2880, 1800, 2, true},
                    AgentDisplayInfo{2, {-1920, 0, 1920, 1080}, 1920, 1080, 1, false}};

    AgentResponse capture;
    capture.ok = true;
    // Positional again: the two nullopts leave window and rect absent, with displayID 5 between
    // them.
    capture.capture = AgentCapturePayload{
        "/home/u/a b/截图.png",     "jpg", 3840, 2160, 2, "display", std::nullopt, 5, std::nullopt,
        "2025-01-01T00:00:00.000Z", 41};

    AgentResponse status;
    status.ok = true;
    status.status = AgentStatusPayload{"Klipta", "1.2.3",    "app.klipta.Klipta",
                                       1,        "rel.sock", "/home/u/Downloads/Klipta/agents",
                                       false,    true};

    for (const auto& response :
         {windows, displays, capture, status, AgentResponse::failure("x_y", "消息/\n")}) {
        EXPECT_EQ(decodeAgentResponse(encodeAgentResponse(response)), response)
            << encodeAgentResponse(response);
    }
}

// Matching is case-sensitive and does no trimming, so "status " with a trailing space is unknown.
// An unknown word gives nullopt rather than an exception.
TEST(AgentProtocolDecode, ActionWordsAreExact) {
    EXPECT_EQ(agentActionFromWord("status"), AgentAction::status);
    EXPECT_EQ(agentActionFromWord("windows"), AgentAction::windows);
    EXPECT_EQ(agentActionFromWord("displays"), AgentAction::displays);
    EXPECT_EQ(agentActionFromWord("capture"), AgentAction::capture);
    for (const char* word : {"Status", "CAPTURE", "", "status ", "delete"}) {
        EXPECT_EQ(agentActionFromWord(word), std::nullopt) << word;
    }
    // Checks that the two conversions are inverses; a new action needs adding to this list as well
    // as to the words above.
    for (const auto action :
         {AgentAction::status, AgentAction::windows, AgentAction::displays, AgentAction::capture}) {
        EXPECT_EQ(agentActionFromWord(agentActionWord(action)), action);
    }
}

TEST(AgentProtocolDecode, AcceptedRequests) {
    struct Case {
        const char* text;
        AgentRequest expected;
    };
    AgentRequest status;
    // Left at its defaults on purpose: an explicit null for app or format, and the unknown key
    // clientVersion, must decode exactly as if they were missing.
    AgentRequest withNullFormat;
    AgentRequest capture;
    capture.action = AgentAction::capture;
    capture.windowID = 4294967295u;
    // The lowest 32-bit signed value; together with the windowID above it marks the edges of the
    // accepted ranges.
    capture.pid = -2147483648;
    capture.rect = AgentRect{1, 2, 3, 4};
    capture.screen = false;
    // Integers are judged by value, not spelling: 5.0 reads as 5 and 1e3 as 1000, whereas 1.5 is
    // refused in RejectedRequests.
    AgentRequest wholeFloat;
    wholeFloat.action = AgentAction::windows;
    wholeFloat.pid = 5;
    wholeFloat.displayID = 1000;

    const Case cases[] = {
        {R"({"action":"status"})", status},
        {" \n\t{\"action\":\"status\"}\r\n ", status},
        {R"({"action":"status","clientVersion":"9","app":null,"format":null})", withNullFormat},
        {R"({"action":"capture","windowID":4294967295,"pid":-2147483648,)"
         R"("rect":{"x":1,"y":2,"width":3,"height":4,"extra":[1]},"screen":false})",
         capture},
        {R"({"action":"windows","pid":5.0,"displayID":1e3})", wholeFloat},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeAgentRequest(c.text), c.expected) << c.text;
    }
}

TEST(AgentProtocolDecode, RejectedRequests) {
    using namespace std::string_literals;
    // Most entries keep a valid "action":"status" so that a single other flaw causes the refusal.
    // Number limits are probed one step outside: 2147483648 for pid, 4294967296 for windowID. The
    // s suffix keeps embedded NULs; without it, the text would be cut at the NUL and the first two
    // of those cases would become a valid request.
    const std::string cases[] = {
        "",
        "   ",
        "null",
        "[]",
        R"("status")",
        "{}",
        R"({"action":null})",
        R"({"action":"Status"})",
        R"({"action":"delete"})",
        R"({"action":1})",
        R"({"action":"status"} {"action":"status"})",
        R"({"action":"status"}x)",
        R"({"action":"status",})",
        R"({"action":"status","pid":"5"})",
        R"({"action":"status","pid":2147483648})",
        R"({"action":"status","pid":1.5})",
        R"({"action":"status","windowID":-1})",
        R"({"action":"status","windowID":4294967296})",
        R"({"action":"status","displayID":1e400})",
        R"({"action":"status","displayID":18446744073709551616})",
        R"({"action":"status","screen":1})",
        R"({"action":"status","screen":"true"})",
        R"({"action":"status","includeShadow":0})",
        R"({"action":"status","format":5})",
        R"({"action":"status","rect":[1,2,3,4]})",
        R"({"action":"status","rect":{"x":1,"y":2,"width":3}})",
        R"({"action":"status","rect":{"x":1,"y":2,"width":3,"height":"4"}})",
        R"({"action":"status","rect":{"x":1,"y":2,"width":3,"height":1e999}})",
        "{\"action\":\"status\",\"title\":\"\xff\"}",
        "{\"action\":\"status\",\"title\":\"\xc3\"}",
        "{\"action\":\"stat\xe2\x82",
        R"({"action":"status","title":"\ud800"})",
        // Bytes after the object other than white space, a NUL among them.
        "{\"action\":\"status\"}\0garbage"s,
        "{\"action\":\"status\"}\0"s,
        "{\"action\":\"status\",\"title\":\"a\0b\"}"s,
        R"({"action":"capture","screen":true,"outputPath":"/tmp/a.png\u0000.txt"})",
    };
    for (const std::string& text : cases) {
        try {
            decodeAgentRequest(text);
            ADD_FAILURE() << "decoded: " << text;
        } catch (const AgentWireError& error) {
            // The message must say something and fit on one line, whatever the input was.
            const std::string description = error.what();
            EXPECT_FALSE(description.empty());
            EXPECT_EQ(description.find('\n'), std::string::npos);
        }
    }
}

// A missing ok is an error even when the rest is well formed, and so are a list given as an
// object, a display lacking its other fields and an ok given as text. An unknown key is ignored,
// as it is in requests.
TEST(AgentProtocolDecode, ResponseRequiresOkAndChecksNestedRecords) {
    EXPECT_THROW(decodeAgentResponse(R"({"error":{"code":"a","message":"b"}})"), AgentWireError);
    EXPECT_THROW(decodeAgentResponse(R"({"ok":true,"windows":{}})"), AgentWireError);
    EXPECT_THROW(decodeAgentResponse(R"({"ok":true,"displays":[{"displayID":1}]})"),
                 AgentWireError);
    EXPECT_THROW(decodeAgentResponse(R"({"ok":"true"})"), AgentWireError);
    EXPECT_EQ(decodeAgentResponse(R"({"ok":true,"future":{"a":1}})").ok, true);
}

}  // namespace
}  // namespace klipta
