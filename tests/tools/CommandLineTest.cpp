#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Output.h"

namespace klipta::tool {
namespace {

Command parse(std::vector<std::string> arguments) {
    return parseCommandLine(arguments, "/work/here");
}

TEST(ToolCommandLine, BuildsRequests) {
    struct Case {
        std::vector<std::string> arguments;
        std::string encoded;
        bool json;
    };
    const Case cases[] = {
        {{"status"}, R"({"action":"status"})", false},
        {{"status", "--json"}, R"({"action":"status"})", true},
        {{"displays"}, R"({"action":"displays"})", false},
        {{"windows", "--app", "Term", "--pid=42", "--title", "a b", "--include-self",
          "--all-layers", "--include-offscreen"},
         R"({"action":"windows","allLayers":true,"app":"Term","includeSelf":true,)"
         R"("onScreenOnly":false,"pid":42,"title":"a b"})",
         false},
        {{"capture", "--window", "4194311", "--shadow", "--format", "jpeg"},
         R"({"action":"capture","format":"jpeg","includeShadow":true,"windowID":4194311})",
         false},
        {{"capture", "--window", "0x400007"}, R"({"action":"capture","windowID":4194311})", false},
        {{"capture", "--screen", "--display", "66", "--rect", "10,20.5,-30,40"},
         R"({"action":"capture","displayID":66,"rect":{"height":40,"width":-30,"x":10,"y":20.5},)"
         R"("screen":true})",
         false},
        {{"capture", "--rect=-1920,0,100,100", "--json"},
         R"({"action":"capture","rect":{"height":100,"width":100,"x":-1920,"y":0}})",
         true},
        // Paths leave the caller's folder behind: relative ones become absolute.
        {{"capture", "--screen", "--output", "shots/a.png"},
         R"({"action":"capture","outputPath":"\/work\/here\/shots\/a.png","screen":true})",
         false},
        {{"capture", "--screen", "-o", "/abs/a.png"},
         R"({"action":"capture","outputPath":"\/abs\/a.png","screen":true})",
         false},
        {{"capture", "--screen", "--output", "~/a.png"},
         R"({"action":"capture","outputPath":"~\/a.png","screen":true})",
         false},
        {{"capture", "--app", ""}, R"({"action":"capture","app":""})", false},
    };
    for (const auto& c : cases) {
        const Command command = parse(c.arguments);
        EXPECT_EQ(command.kind, Command::Kind::request);
        EXPECT_EQ(encodeAgentRequest(command.request), c.encoded) << c.arguments[0];
        EXPECT_EQ(command.json, c.json);
    }
}

TEST(ToolCommandLine, RawSendsTheTextAsOneLine) {
    const Command command = parse({"--raw", "{\n  \"action\": \"status\"\n}"});
    EXPECT_EQ(command.kind, Command::Kind::raw);
    EXPECT_EQ(command.rawJson, "{   \"action\": \"status\" }");
    EXPECT_TRUE(command.json);
    EXPECT_EQ(parse({"--raw={\"action\":1}"}).rawJson, "{\"action\":1}");
}

TEST(ToolCommandLine, HelpAndVersion) {
    EXPECT_EQ(parse({"--help"}).kind, Command::Kind::help);
    EXPECT_EQ(parse({"-h"}).kind, Command::Kind::help);
    EXPECT_EQ(parse({"--version"}).kind, Command::Kind::version);
}

TEST(ToolCommandLine, RejectsWhatItCannotSend) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"Status"},
        {"shoot"},
        {"status", "--app", "x"},
        {"displays", "--window", "1"},
        {"windows", "--screen"},
        {"capture", "--window"},
        {"capture", "--window", "-1"},
        {"capture", "--window", "4294967296"},
        {"capture", "--window", "12abc"},
        {"capture", "--pid", "2147483648"},
        {"capture", "--rect", "1,2,3"},
        {"capture", "--rect", "1,2,3,4,5"},
        {"capture", "--rect", "1,2,x,4"},
        {"capture", "--rect", "1,2,inf,4"},
        {"capture", "--screen=yes"},
        {"capture", "--bogus"},
        {"--raw"},
        {"--raw", "{}", "--app", "x"},
    };
    for (const auto& arguments : cases) {
        EXPECT_THROW(parse(arguments), UsageError)
            << (arguments.empty() ? std::string("<none>") : arguments.back());
    }
}

TEST(ToolOutput, ReadableFormsNameTheEssentials) {
    AgentResponse capture;
    capture.ok = true;
    capture.capture = AgentCapturePayload{"/tmp/a.png",
                                          "png",
                                          200,
                                          100,
                                          2,
                                          "display_rect",
                                          std::nullopt,
                                          3,
                                          AgentRect{1, 2, 100, 50},
                                          "2025-01-01T00:00:00.000Z",
                                          12};
    const std::string text = formatSuccess(AgentAction::capture, capture);
    EXPECT_EQ(text.substr(0, text.find('\n')), "/tmp/a.png");
    EXPECT_NE(text.find("200×100"), std::string::npos);

    AgentResponse windows;
    windows.ok = true;
    windows.windows = std::vector<AgentWindowInfo>{};
    EXPECT_EQ(formatSuccess(AgentAction::windows, windows), "没有匹配的窗口。\n");

    EXPECT_EQ(formatError("capture_busy", "稍后"), "klipta: capture_busy: 稍后\n");
}

}  // namespace
}  // namespace klipta::tool
