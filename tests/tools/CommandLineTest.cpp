/*
 * Checks how command-line arguments become a Command, and how responses and errors become text for
 * the terminal. Tables of arguments go through parse(), and the tests then read the kind of the
 * Command, its request, its raw JSON or its help topic, or expect a UsageError. What a Command
 * does not settle is tested by separate functions: whether a capture names a target, whether JSON
 * was asked for, and which hint and language fit. The last test builds responses by hand and
 * compares the formatted text in both languages. Nothing is sent to a running application here.
 */
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Output.h"

namespace klipta::tool {
namespace {

// The second argument stands for the caller's folder. With a fixed one, "shots/a.png" becomes
// "/work/here/shots/a.png" wherever the tests are run from.
Command parse(std::vector<std::string> arguments) {
    return parseCommandLine(arguments, "/work/here");
}

// Requests are compared as encoded JSON, so these cases hold the parser and the encoder together.
// The expected text depends on the encoder's habits: keys in alphabetical order, slashes written
// as \/ and no key for an option that was not given. A new field therefore has to be put at its
// alphabetical place in the strings below.
TEST(ToolCommandLine, BuildsRequests) {
    struct Case {
        std::vector<std::string> arguments;
        std::string encoded;
        bool json;
    };
    // Some values change on the way: 0x400007 is 4 × 1048576 + 7 = 4194311, the same window as in
    // the decimal case, and --include-offscreen turns into onScreenOnly false. Others have to pass
    // untouched, such as the negative width -30, the empty application name and the path that
    // starts with a tilde. An option's value may follow as the next argument or after an equals
    // sign, which is how a rect with a leading minus is given here.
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
        // --json may come first, as agents tend to write it.
        {{"--json", "windows", "--title", "x"}, R"({"action":"windows","title":"x"})", true},
    };
    for (const auto& c : cases) {
        const Command command = parse(c.arguments);
        EXPECT_EQ(command.kind, Command::Kind::request);
        EXPECT_EQ(encodeAgentRequest(command.request), c.encoded) << c.arguments[0];
        // The JSON flag concerns the tool's own output, so it is kept beside the request: status
        // with and without --json encodes to the same text.
        EXPECT_EQ(command.json, c.json);
    }
}

// Line breaks are replaced one for one and the spaces around them stay. The break and the two
// spaces of indentation after the opening brace make the three spaces expected below, and the
// break before the closing brace makes one.
TEST(ToolCommandLine, RawSendsTheTextAsOneLine) {
    const Command command = parse({"--raw", "{\n  \"action\": \"status\"\n}"});
    EXPECT_EQ(command.kind, Command::Kind::raw);
    EXPECT_EQ(command.rawJson, "{   \"action\": \"status\" }");
    // A raw request turns JSON output on by itself, as no --json was given here.
    EXPECT_TRUE(command.json);
    // The action is a number here, which no command of the tool would produce, and still the text
    // goes through as it is: raw JSON is not held to the shape of a request.
    EXPECT_EQ(parse({"--raw={\"action\":1}"}).rawJson, "{\"action\":1}");
    EXPECT_EQ(parse({"--json", "--raw", "{}"}).kind, Command::Kind::raw);
}

// The application resolves paths against its own folder: a raw request's
// relative output path is made absolute against the caller's, as --output is.
TEST(ToolCommandLine, RawOutputPathsAreMadeAbsolute) {
    struct Case {
        const char* raw;
        const char* sent;
    };
    // The first case is the one that is rewritten, and that encodes the object anew: outputPath
    // moves ahead of screen, while slashes stay plain, unlike in the requests above. The others
    // come back character for character, because the path is absolute, starts with a tilde, is
    // blank or is not a string, or because the text is not JSON at all.
    const Case cases[] = {
        {R"({"action":"capture","screen":true,"outputPath":"shots/a.png"})",
         R"({"action":"capture","outputPath":"/work/here/shots/a.png","screen":true})"},
        {R"({"action":"capture","outputPath":"/abs/a.png"})",
         R"({"action":"capture","outputPath":"/abs/a.png"})"},
        {R"({"action":"capture","outputPath":"~/a.png"})",
         R"({"action":"capture","outputPath":"~/a.png"})"},
        {R"({"action":"capture","outputPath":"  "})", R"({"action":"capture","outputPath":"  "})"},
        {R"({"action":"capture","outputPath":5})", R"({"action":"capture","outputPath":5})"},
        {R"(not json "outputPath":"a")", R"(not json "outputPath":"a")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse({"--raw", c.raw}).rawJson, c.sent) << c.raw;
    }
}

// A request for help wins over mistakes in the same arguments: "capture --bogus --help" gives the
// help of capture, though "capture --bogus" alone throws. The command may stand before or after
// the help word.
TEST(ToolCommandLine, HelpOfTheToolAndOfEachCommand) {
    struct Case {
        std::vector<std::string> arguments;
        // Empty when the help is that of the whole tool and not of one command.
        std::optional<AgentAction> helpFor;
    };
    const Case cases[] = {
        {{"--help"}, std::nullopt},
        {{"-h"}, std::nullopt},
        {{"help"}, std::nullopt},
        {{"--json", "--help"}, std::nullopt},
        {{"capture", "--help"}, AgentAction::capture},
        {{"capture", "--screen", "-h"}, AgentAction::capture},
        {{"capture", "--bogus", "--help"}, AgentAction::capture},
        {{"help", "windows"}, AgentAction::windows},
        {{"--help", "displays"}, AgentAction::displays},
        {{"status", "--help"}, AgentAction::status},
    };
    for (const auto& c : cases) {
        const Command command = parse(c.arguments);
        EXPECT_EQ(command.kind, Command::Kind::help) << c.arguments.front();
        EXPECT_EQ(command.helpFor, c.helpFor) << c.arguments.front();
    }
    EXPECT_EQ(parse({"--version"}).kind, Command::Kind::version);

    // Option and command names are not translated, so the same words are looked for in both
    // languages. An option added to a command should be added to its list here, or a help text
    // that leaves it out will go unnoticed.
    for (const Language language : {Language::english, Language::chinese}) {
        const std::string capture = helpText(AgentAction::capture, language);
        for (const char* option : {"--window", "--app", "--pid", "--title", "--screen", "--display",
                                   "--rect", "--shadow", "--format", "-o, --output", "--json"}) {
            EXPECT_NE(capture.find(option), std::string::npos) << option;
        }
        const std::string windows = helpText(AgentAction::windows, language);
        for (const char* option : {"--app", "--pid", "--title", "--include-self", "--all-layers",
                                   "--include-offscreen"}) {
            EXPECT_NE(windows.find(option), std::string::npos) << option;
        }
        for (const char* word : {"status", "windows", "displays", "capture", "--raw", "--json"}) {
            EXPECT_NE(helpText(std::nullopt, language).find(word), std::string::npos) << word;
        }
    }
    // With a start position of 0, rfind can match at the very beginning or nowhere, which makes
    // this a test of how the text starts.
    EXPECT_EQ(helpText(std::nullopt, Language::english).rfind("Usage:", 0), 0u);
    EXPECT_EQ(helpText(std::nullopt, Language::chinese).rfind("用法:", 0), 0u);
}

// The variables are asked in the order of the columns, and the first one that is set decides. Null
// and empty both count as not set, so {"", "", "zh_TW.UTF-8"} falls through to Chinese. A value of
// "C" does count as set: it gives English even with a Chinese LANG behind it.
TEST(ToolCommandLine, LanguageFollowsTheLocale) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, Language::english},
        {nullptr, nullptr, "zh_CN.UTF-8", Language::chinese},
        {nullptr, nullptr, "C.UTF-8", Language::english},
        {"", "", "zh_TW.UTF-8", Language::chinese},
        {"C", nullptr, "zh_CN.UTF-8", Language::english},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", Language::english},
        {"zh_CN.UTF-8", "en_US.UTF-8", "de_DE", Language::chinese},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(languageOf(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// A capture without a target still parses. Whether it names one is asked afterwards, about the
// finished request, so parse() must not throw for the arguments below.
TEST(ToolCommandLine, CapturesWithoutATargetAreStoppedByTheTool) {
    const auto request = [](std::vector<std::string> arguments) {
        return parse(std::move(arguments)).request;
    };
    EXPECT_FALSE(namesCaptureTarget(request({"capture"})));
    // Format, output path, shadow and include-self say how to capture and not what, so they do not
    // make a target, alone or together.
    EXPECT_FALSE(namesCaptureTarget(request({"capture", "--format", "jpeg", "-o", "a.png"})));
    EXPECT_FALSE(namesCaptureTarget(request({"capture", "--include-self", "--shadow"})));
    // One of these options is enough by itself. The empty application name counts too: what
    // matters is that the option was given, not that its text is filled in.
    for (const auto& target : std::vector<std::vector<std::string>>{{"--window", "1"},
                                                                    {"--app", ""},
                                                                    {"--pid", "1"},
                                                                    {"--title", "t"},
                                                                    {"--screen"},
                                                                    {"--display", "1"},
                                                                    {"--rect", "0,0,1,1"}}) {
        std::vector<std::string> arguments = {"capture"};
        arguments.insert(arguments.end(), target.begin(), target.end());
        EXPECT_TRUE(namesCaptureTarget(request(arguments))) << target.front();
    }
    for (const Language language : {Language::english, Language::chinese}) {
        const std::string message = missingTargetMessage(language);
        for (const char* option :
             {"--window", "--app", "--pid", "--title", "--display", "--screen", "--rect"}) {
            EXPECT_NE(message.find(option), std::string::npos) << option;
        }
    }
}

// Each case is expected to throw before a request exists. Command words are case sensitive,
// options belong to their commands (status takes no --app), switches such as --screen take no
// value, and --raw needs its text and cannot be mixed with --app. Numbers are tried just past
// their range: 4294967296 is 2^32, one more than an unsigned 32-bit window ID can hold, and
// 2147483648 is 2^31, one more than a signed 32-bit process ID can. A rect needs exactly four
// finite numbers, so "inf" is refused as well as "x".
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
        // The first case has no arguments, and back() must not be called on an empty vector, hence
        // the label.
        EXPECT_THROW(parse(arguments), UsageError)
            << (arguments.empty() ? std::string("<none>") : arguments.back());
    }
    // The hint names the command's own help once the command is known.
    try {
        // The loop above already fails if these arguments stop throwing, so the handler has just
        // the hint to look at.
        parse({"capture", "--bogus"});
    } catch (const UsageError& error) {
        EXPECT_EQ(usageHint(error.command(), Language::english),
                  "Try 'klipta capture --help' for more information.");
    }
    try {
        parse({"shoot"});
    } catch (const UsageError& error) {
        // "shoot" is not a command, so the error carries none and the hint falls back to the help
        // of the tool.
        EXPECT_EQ(usageHint(error.command(), Language::english),
                  "Try 'klipta --help' for more information.");
    }
    // Works on the bare arguments, because after a failed parse there is no Command to read the
    // flag from, and the error still has to be written in the form the caller wants.
    EXPECT_TRUE(asksForJson({"capture", "--bogus", "--json"}));
    EXPECT_FALSE(asksForJson({"capture", "--bogus"}));
}

TEST(ToolOutput, ReadableFormsNameTheEssentials) {
    AgentResponse capture;
    capture.ok = true;
    // The fields are filled by position, so a change of their order in the payload has to be
    // followed here. The numbers fit together: a rect of 100×50 at scale 2 gives 200×100 pixels.
    // The optional left empty and the time stamp leave no trace in the readable text.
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
    // No language is passed, and the text comes out in English; Chinese has to be asked for.
    const std::string text = formatSuccess(AgentAction::capture, capture);
    EXPECT_EQ(text,
              "/tmp/a.png\npng 200×100 pixels, scale 2, target display_rect, display 3, "
              "rect 1,2 100×50, took 12 ms\n");
    const std::string chinese = formatSuccess(AgentAction::capture, capture, Language::chinese);
    EXPECT_EQ(chinese,
              "/tmp/a.png\npng 200×100 像素，缩放 2，目标 display_rect，显示器 3，"
              "区域 1,2 100×50，耗时 12 ms\n");

    AgentResponse windows;
    windows.ok = true;
    // The list is set but empty, which is a successful answer with nothing in it. It has to yield
    // a sentence, so that the user does not face a blank line.
    windows.windows = std::vector<AgentWindowInfo>{};
    EXPECT_EQ(formatSuccess(AgentAction::windows, windows), "No matching windows.\n");
    EXPECT_EQ(formatSuccess(AgentAction::windows, windows, Language::chinese),
              "没有匹配的窗口。\n");

    // The code stays as it is for scripts to match, and the message follows in whatever language
    // it arrived in.
    EXPECT_EQ(formatError("capture_busy", "稍后"), "klipta: capture_busy: 稍后\n");
}

}  // namespace
}  // namespace klipta::tool
