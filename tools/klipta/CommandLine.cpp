/*
 * Turns the arguments of the klipta command into a Command, and holds the help and error texts in
 * English and Chinese. parseCommandLine works from left to right: leading --json, help and
 * version, then the command word or a raw request, then the options; a wrong line ends in a
 * UsageError. Nothing here uses the socket, opens a file or prints; that is left to the caller.
 * The language is passed in wherever a text is built, and a single function reads it from the
 * environment. Relative output paths are joined to the working directory, because the application
 * that writes the file is another process with its own.
 */
#include "CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

namespace klipta::tool {

namespace {

// ------------------------------------------------------------------ help

constexpr const char* kOverviewEnglish =
    "Usage:\n"
    "  klipta [--json] COMMAND [OPTIONS]\n"
    "  klipta [--json] --raw 'JSON'\n"
    "  klipta COMMAND --help\n"
    "  klipta --help | --version\n"
    "\n"
    "Talks to the running Klipta screenshot app over its local socket.\n"
    "\n"
    "Commands:\n"
    "  status     the app's version, socket, default capture folder and permissions\n"
    "  windows    the windows that can be captured, frontmost first\n"
    "  displays   the displays: frames in points, sizes in pixels, scales\n"
    "  capture    capture a window, a display or a rectangle into a PNG or JPEG file\n"
    "\n"
    "Options of every command:\n"
    "  --json     print the app's answer as one line of JSON instead of a summary\n"
    "  -h, --help show the help of the command\n"
    "  --raw JSON send one request object as given and print the answer\n"
    "\n"
    "Exit status: 0 on success; 1 when the request failed (code and message on\n"
    "standard error, and the JSON answer on standard output with --json); 2 when\n"
    "the command line is wrong.\n";

// Each help text exists in both languages and helpText picks one of the pair, so a changed option
// has to be edited in both. The layout is part of the text and is printed as it stands.
constexpr const char* kOverviewChinese =
    "用法:\n"
    "  klipta [--json] 命令 [选项]\n"
    "  klipta [--json] --raw '<JSON>'\n"
    "  klipta 命令 --help\n"
    "  klipta --help | --version\n"
    "\n"
    "通过本机 socket 控制正在运行的 Klipta 截图应用。\n"
    "\n"
    "命令:\n"
    "  status     应用的版本、socket、默认截图目录与权限\n"
    "  windows    可以截取的窗口，最前面的在前\n"
    "  displays   显示器：位置与大小（点）、像素尺寸、缩放\n"
    "  capture    把窗口、显示器或矩形区域截取为 PNG 或 JPEG 文件\n"
    "\n"
    "所有命令的选项:\n"
    "  --json     以一行 JSON 输出应用的回答，而不是摘要\n"
    "  -h, --help 显示该命令的帮助\n"
    "  --raw JSON 原样发送一个请求对象并输出回答\n"
    "\n"
    "退出码：成功为 0；请求失败为 1（错误代码与说明写到标准错误，使用 --json 时\n"
    "JSON 回答写到标准输出）；命令行有误为 2。\n";

constexpr const char* kStatusEnglish =
    "Usage: klipta status [--json]\n"
    "\n"
    "Whether the app answers, its version and process, the socket it listens on,\n"
    "the folder that receives captures by default, and whether screen recording\n"
    "and accessibility are granted. Answers even without screen recording.\n";

constexpr const char* kStatusChinese =
    "用法: klipta status [--json]\n"
    "\n"
    "应用是否在运行、版本与进程、监听的 socket、默认接收截图的文件夹，\n"
    "以及屏幕录制与辅助功能是否已授权。没有屏幕录制权限时也会回答。\n";

// The filters listed here are also accepted by capture: both commands go through the same check in
// parseCommandLine. A new filter therefore belongs in the capture help too.
constexpr const char* kWindowsEnglish =
    "Usage: klipta windows [--app NAME] [--pid PID] [--title TEXT] [--include-self]\n"
    "                      [--all-layers] [--include-offscreen] [--json]\n"
    "\n"
    "The windows on screen, frontmost first. Left out unless asked for: Klipta's\n"
    "own windows, windows that are not normal windows (docks, panels, menus),\n"
    "windows smaller than 40x40 points, and windows that are not on screen.\n"
    "\n"
    "  --app NAME          application name or identifier contains NAME (any case)\n"
    "  --pid PID           owned by this process\n"
    "  --title TEXT        title contains TEXT (any case)\n"
    "  --include-self      also Klipta's own windows\n"
    "  --all-layers        also windows of every layer and size\n"
    "  --include-offscreen also minimized windows and windows on other desktops,\n"
    "                      after the others, with isOnScreen false\n";

constexpr const char* kWindowsChinese =
    "用法: klipta windows [--app 名称] [--pid 进程号] [--title 文本] [--include-self]\n"
    "                     [--all-layers] [--include-offscreen] [--json]\n"
    "\n"
    "屏幕上的窗口，最前面的在前。除非指定，以下窗口不列出：Klipta 自己的窗口、\n"
    "非普通窗口（停靠栏、面板、菜单）、小于 40x40 点的窗口、不在屏幕上的窗口。\n"
    "\n"
    "  --app 名称          应用名称或标识包含该文本（不区分大小写）\n"
    "  --pid 进程号        属于该进程\n"
    "  --title 文本        标题包含该文本（不区分大小写）\n"
    "  --include-self      也列出 Klipta 自己的窗口\n"
    "  --all-layers        也列出各层级、各尺寸的窗口\n"
    "  --include-offscreen 也列出已最小化或位于其他桌面的窗口（排在最后，\n"
    "                      isOnScreen 为 false）\n";

constexpr const char* kDisplaysEnglish =
    "Usage: klipta displays [--json]\n"
    "\n"
    "Every display: its id, its frame in points, its size in pixels, its scale\n"
    "(pixels per point) and whether it is the main display.\n";

constexpr const char* kDisplaysChinese =
    "用法: klipta displays [--json]\n"
    "\n"
    "每个显示器：ID、位置与大小（点）、像素尺寸、缩放（每点的像素数）以及是否为主显示器。\n";

// The order of the targets is not applied by the parser. It copies each target given into the
// request, and the choice is made by whoever receives it.
constexpr const char* kCaptureEnglish =
    "Usage: klipta capture TARGET [--rect X,Y,W,H] [--shadow] [--format png|jpeg]\n"
    "                      [-o|--output PATH] [--json]\n"
    "\n"
    "Targets (the first that is given counts):\n"
    "  --window ID         the window with this id (decimal or 0x hexadecimal)\n"
    "  --app/--pid/--title the frontmost window that matches, as in klipta windows\n"
    "                      (with --include-self, --all-layers, --include-offscreen)\n"
    "  --screen            a whole display: --display ID, else the main display\n"
    "  --display ID        that whole display\n"
    "  --rect X,Y,W,H      alone: that rectangle of the screen, in points\n"
    "\n"
    "Options:\n"
    "  --rect X,Y,W,H      with a window or display: a crop, in points from the\n"
    "                      top-left corner of the captured image\n"
    "  --shadow            keep the margins a window draws its shadow into\n"
    "                      (window targets without --rect)\n"
    "  --format png|jpeg   the image format; png by default\n"
    "  -o, --output PATH   the file to write (replaced when it is a file); by\n"
    "                      default a new file in the agents folder of the save folder\n";

constexpr const char* kCaptureChinese =
    "用法: klipta capture <目标> [--rect x,y,w,h] [--shadow] [--format png|jpeg]\n"
    "                     [-o|--output 路径] [--json]\n"
    "\n"
    "截图目标（按此顺序取第一个）:\n"
    "  --window ID         按窗口 ID 截取窗口（十进制或 0x 十六进制）\n"
    "  --app/--pid/--title 截取匹配的最前面的窗口，规则同 klipta windows\n"
    "                      （可配合 --include-self、--all-layers、--include-offscreen）\n"
    "  --screen            截取整个显示器：--display 指定的，否则为主显示器\n"
    "  --display ID        截取指定显示器\n"
    "  --rect x,y,w,h      单独使用时截取屏幕上的矩形区域（单位为点）\n"
    "\n"
    "其他选项:\n"
    "  --rect x,y,w,h      与窗口或显示器目标同用时，为相对该图像左上角的裁切区域（点）\n"
    "  --shadow            保留窗口绘制阴影的边距（仅窗口目标且没有 --rect 时）\n"
    "  --format png|jpeg   图片格式，默认 png\n"
    "  -o, --output 路径   输出文件（已有文件会被替换）；默认在保存目录下的 agents\n"
    "                      文件夹中新建文件\n";

// ---------------------------------------------------------------- parsing

template <typename Int>
Int parseInteger(const std::string& option, const std::string& text, Language language,
                 std::optional<AgentAction> command) {
    // A view, so that the prefix can be cut off without copying; text stays whole for the error
    // message. std::from_chars accepts no leading space, plus sign or 0x, which is why the prefix
    // is handled by hand.
    std::string_view digits = text;
    int base = 10;
    // Hexadecimal is for the unsigned IDs only: "0x1F" gives 31 as a window ID. As a signed --pid
    // the same text is read in base 10, stops at the x and is refused below.
    if (std::is_unsigned_v<Int> && (digits.starts_with("0x") || digits.starts_with("0X"))) {
        digits.remove_prefix(2);
        base = 16;
    }
    Int value{};
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Refuses a bare "0x", which is empty once its prefix is gone, a number too big for the type
    // such as 4294967296 for a 32-bit ID, and trailing text as in "12a", where reading stops
    // before the end.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        throw UsageError(
            option + pick(language, " needs a whole number, got \"", " 需要一个整数，收到的是 \"") +
                text + "\"" + pick(language, ".", "。"),
            command);
    }
    return value;
}

// Reads exactly four comma-separated numbers. Fractions, negative values and spaces before a
// number are accepted, since strtod takes them; a space after a number is not. Whether the
// rectangle makes sense, for instance a width of zero, is not checked here.
AgentRect parseRect(const std::string& text, Language language,
                    std::optional<AgentAction> command) {
    // Returns the exception instead of throwing it, so the throw stays visible at each place that
    // refuses.
    const auto refuse = [&] {
        return UsageError(pick(language, "--rect needs four numbers x,y,w,h, got \"",
                               "--rect 需要四个以逗号分隔的数字 x,y,w,h，收到的是 \"") +
                              text + "\"" + pick(language, ".", "。"),
                          command);
    };
    double values[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i == 3;
        // The first three numbers must be followed by a comma and the fourth must not. "1,2,3"
        // fails at i = 2, where no comma is found, and "1,2,3,4,5" fails at i = 3, where one still
        // is.
        if (last != (comma == std::string::npos)) {
            throw refuse();
        }
        const std::string part = text.substr(start, last ? std::string::npos : comma - start);
        char* end = nullptr;
        values[i] = std::strtod(part.c_str(), &end);
        // An empty part as in "1,,3,4" needs its own test, because strtod then stops at the start,
        // which is also the end. isfinite turns away "nan", "inf" and numbers too large for a
        // double, such as 1e999.
        if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(values[i])) {
            throw refuse();
        }
        // After the fourth number comma is npos and this wraps to 0, which does no harm because
        // the loop ends there.
        start = comma + 1;
    }
    return {values[0], values[1], values[2], values[3]};
}

// True for an empty text as well, as no character other than white space is found.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// "~" is expanded by the application, which knows the home folder the same
// way the shell does; absolute and blank paths go as they are.
std::string absolutePath(const std::string& path, const std::string& workingDirectory) {
    if (path.empty() || path.front() == '/' || path.front() == '~' || isBlank(path)) {
        return path;
    }
    // A slash is added only when the folder does not end in one: "shots/a.png" in "/home/me"
    // becomes "/home/me/shots/a.png". Parts such as ".." are kept and not resolved.
    std::string base = workingDirectory;
    if (base.empty() || base.back() != '/') {
        base.push_back('/');
    }
    return base + path;
}

// A raw request's relative "outputPath" made absolute like --output's. The
// text is sent as given whenever nothing needs to change (and when it is
// not a JSON object: the application says what is wrong with it).
std::string withAbsoluteOutputPath(const std::string& raw, const std::string& workingDirectory) {
    // With exceptions off, text that is not JSON gives a discarded value. That is no object
    // either, so the one test below covers both cases.
    nlohmann::json request = nlohmann::json::parse(raw, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) {
        return raw;
    }
    const auto path = request.find("outputPath");
    if (path == request.end() || !path->is_string()) {
        return raw;
    }
    // A reference into the parsed request, not a copy. It has to be compared before the new path
    // is assigned, since the assignment replaces the string it refers to.
    const std::string& given = path->get_ref<const std::string&>();
    const std::string absolute = absolutePath(given, workingDirectory);
    if (absolute == given) {
        return raw;
    }
    *path = absolute;
    // An indent of -1 keeps the request on one line. The replace handler matters because the
    // working directory may hold bytes that are not UTF-8: by default dump would throw on them,
    // here they become replacement characters. Writing the object anew also sorts its keys and
    // drops the original spacing.
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h";
}

}  // namespace

// The first variable that is set and not empty decides alone, even if it names neither language.
// With LC_ALL "en_US.UTF-8" and LANG "zh_CN.UTF-8" the result is English. A null pointer stands
// for a variable that is not set, as getenv returns it.
Language languageOf(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value != nullptr && *value != '\0') {
            return std::string_view(value).starts_with("zh") ? Language::chinese
                                                             : Language::english;
        }
    }
    return Language::english;
}

Language languageFromEnvironment() {
    return languageOf(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

// Looks through the raw arguments without parsing them, so it also works when parseCommandLine has
// thrown and there is no Command to ask. It looks for the exact word anywhere, even where it
// stands as the value of another option.
bool asksForJson(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
}

// Without a command this is the overview. That is also what a Command of kind help leads to when
// its helpFor is empty.
std::string helpText(std::optional<AgentAction> command, Language language) {
    if (!command) {
        return pick(language, kOverviewEnglish, kOverviewChinese);
    }
    switch (*command) {
        case AgentAction::status:
            return pick(language, kStatusEnglish, kStatusChinese);
        case AgentAction::windows:
            return pick(language, kWindowsEnglish, kWindowsChinese);
        case AgentAction::displays:
            return pick(language, kDisplaysEnglish, kDisplaysChinese);
        case AgentAction::capture:
            return pick(language, kCaptureEnglish, kCaptureChinese);
    }
    // Reached only if the value is none of the actions listed above; a new action needs its own
    // case, or its help is empty.
    return {};
}

// Points to the help of the command when it is known, for instance "klipta capture --help", and to
// the general help otherwise.
std::string usageHint(std::optional<AgentAction> command, Language language) {
    const std::string help =
        command ? "klipta " + std::string(agentActionWord(*command)) + " --help" : "klipta --help";
    return language == Language::chinese ? "运行 '" + help + "' 查看用法。"
                                         : "Try '" + help + "' for more information.";
}

// parseCommandLine accepts a capture without a target, so this has to be asked separately. A
// target counts once it is given, even with an empty text as in "--app="; only screen must also be
// true. Filters such as --include-self name no target by themselves.
bool namesCaptureTarget(const AgentRequest& request) {
    return request.windowID || request.app || request.pid || request.title ||
           request.screen.value_or(false) || request.displayID || request.rect;
}

std::string missingTargetMessage(Language language) {
    return pick(language,
                "Name a capture target: --window <id>, --app <name>, --pid <pid>, "
                "--title <text>, --display <id>, --screen or --rect <x,y,w,h>.",
                "请指定截图目标：--window <id>、--app <name>、--pid <pid>、--title <text>、"
                "--display <id>、--screen 或 --rect <x,y,w,h>。");
}

// Builds the message only; it does not test whether the path is in fact valid.
std::string outputPathNotUtf8Message(const std::string& path, Language language) {
    // The readable characters stay as they are; only the bytes that are not
    // UTF-8 are spelled out.
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string_view text(path);
    std::string shown;
    // Walks through the path one character at a time, with the step set inside the loop: the full
    // length of a valid character, or one byte where none begins.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        // Tries pieces of one to four bytes, the longest a UTF-8 character can be, until one is
        // valid. A plain letter passes at length 1, a Chinese character at length 3.
        while (length <= 4 && i + length <= text.size() && !isValidUtf8(text.substr(i, length))) {
            ++length;
        }
        // The loop above ends either on a valid piece or because it ran past four bytes or the end
        // of the text. Only in the first case do both bounds still hold.
        if (length <= 4 && i + length <= text.size()) {
            shown.append(text.substr(i, length));
            i += length;
        } else {
            // char may be signed, and a negative value would give a wrong index into kHex. As
            // unsigned, the byte 0xFF splits into 15 and 15 and is shown as \xFF.
            const auto byte = static_cast<unsigned char>(text[i]);
            shown.append("\\x");
            shown.push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 0xF]);
            // Moves on by one byte only, so a valid character right after a bad byte is still
            // recognised.
            ++i;
        }
    }
    return language == Language::chinese
               ? "输出路径不是 UTF-8 文本：" + shown +
                     "。请求只能传递文本，Klipta 无法写入这个文件名，未写入任何文件；请使用 "
                     "UTF-8 文件名。"
               : "The output path is not UTF-8 text: " + shown +
                     ". A request carries text only, so Klipta cannot write this name; nothing "
                     "was written. Use a name in UTF-8.";
}

// Expects the arguments without the program name, as the first entry is already read as an option
// or command. Throws UsageError at the first mistake, with the command if it is known by then.
// Limits that concern several options together, such as --shadow with --rect, are not checked.
Command parseCommandLine(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, Language language) {
    Command command;
    // Shared by all stages below: each one continues where the one before stopped.
    std::size_t index = 0;
    // Options that may stand before the command.
    for (; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--json") {
            command.json = true;
        } else if (isHelp(argument)) {
            command.kind = Command::Kind::help;
            // The word after --help may name a command, as in "klipta --help capture". A word that
            // is no command leaves helpFor empty and so leads to the overview, whereas "klipta
            // help" refuses it.
            if (index + 1 < arguments.size()) {
                command.helpFor = agentActionFromWord(arguments[index + 1]);
            }
            return command;
        } else if (argument == "--version") {
            command.kind = Command::Kind::version;
            return command;
        } else {
            break;
        }
    }
    if (index >= arguments.size()) {
        throw UsageError(pick(language, "No command given.", "缺少命令。"), std::nullopt);
    }

    // Refers to the caller's vector, which does not change, so it can still be quoted in the
    // option errors further down.
    const std::string& first = arguments[index++];
    if (first == "help") {
        command.kind = Command::Kind::help;
        if (index < arguments.size()) {
            command.helpFor = agentActionFromWord(arguments[index]);
            if (!command.helpFor) {
                throw UsageError(pick(language, "Unknown command \"", "未知命令 \"") +
                                     arguments[index] + "\"" + pick(language, ".", "。"),
                                 std::nullopt);
            }
        }
        return command;
    }

    bool raw = false;
    // Stays empty for a raw request. The errors then name no command, and the comparisons that set
    // filters and capture below are both false.
    std::optional<AgentAction> action;
    if (first == "--raw" || first.starts_with("--raw=")) {
        raw = true;
        command.kind = Command::Kind::raw;
        // A raw request has its answer printed as JSON, whether or not --json is given.
        command.json = true;
        if (first == "--raw") {
            if (index >= arguments.size()) {
                throw UsageError(
                    pick(language, "--raw needs a JSON argument.", "--raw 需要一个 JSON 参数。"),
                    std::nullopt);
            }
            // The next argument is taken whatever it looks like, even if it starts with dashes.
            command.rawJson = arguments[index++];
        } else {
            // Skips the six characters of "--raw=". Nothing after the equals sign gives an empty
            // request, which is passed on as it is.
            command.rawJson = first.substr(6);
        }
        command.rawJson = withAbsoluteOutputPath(command.rawJson, workingDirectory);
        // Newlines can only stand between JSON tokens (inside strings they
        // must be escaped), so a pretty-printed request stays one line.
        for (char& c : command.rawJson) {
            // Each line break becomes one space, so the text keeps its length.
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
    } else {
        action = agentActionFromWord(first);
        if (!action) {
            throw UsageError(pick(language, "Unknown command \"", "未知命令 \"") + first + "\"" +
                                 pick(language, ".", "。"),
                             std::nullopt);
        }
        command.kind = Command::Kind::request;
        command.request.action = *action;
        // Help wins over whatever else the line says.
        if (std::any_of(arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end(),
                        isHelp)) {
            // This also catches a --help that was meant as the value of an option. Such a value
            // has to be written in one piece, as in "--title=--help", which isHelp does not match.
            command.kind = Command::Kind::help;
            command.helpFor = action;
            return command;
        }
    }

    // Which groups of options the command takes: capture has both, windows only the filters,
    // status and displays neither.
    const bool filters = action == AgentAction::windows || action == AgentAction::capture;
    const bool capture = action == AgentAction::capture;

    // Also runs after a raw request, where --json is the only option that still passes. An option
    // given twice simply overwrites the earlier value, so the last one counts.
    while (index < arguments.size()) {
        // A copy, because the part from the equals sign on is cut off below.
        std::string option = arguments[index++];
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign only, so "--title=a=b" gives the value "a=b". The short
        // form is not split: "-o=x" stays whole and is reported as unknown.
        if (const auto equals = option.find('=');
            option.starts_with("--") && equals != std::string::npos) {
            inlineValue = option.substr(equals + 1);
            option.resize(equals);
        }
        // Gives the inline value, even an empty one, or else takes the next argument and moves
        // index past it, so it must be called just once per option. The next argument may start
        // with a dash, which lets "--rect -10,0,50,50" through.
        const auto value = [&]() -> std::string {
            if (inlineValue) {
                return *inlineValue;
            }
            if (index >= arguments.size()) {
                throw UsageError(option + pick(language, " needs a value.", " 需要一个参数。"),
                                 action);
            }
            return arguments[index++];
        };
        // For options that are switches: "--screen=yes" is refused instead of having its value
        // dropped.
        const auto flag = [&]() {
            if (inlineValue) {
                throw UsageError(option + pick(language, " takes no value.", " 不接受参数。"),
                                 action);
            }
        };
        // Refuses an option that exists but does not belong to this command. After --raw it
        // refuses regardless, since the request is already complete.
        const auto allowedHere = [&](bool allowed) {
            if (!allowed || raw) {
                throw UsageError(
                    language == Language::chinese
                        ? "命令 " + first + " 不支持选项 " + option + "。"
                        : "The command " + first + " does not take the option " + option + ".",
                    action);
            }
        };

        if (option == "--json") {
            flag();
            command.json = true;
        } else if (option == "--app") {
            // Asked before value(), so that "klipta status --app" is told the option does not
            // belong there and not that its value is missing. The other options with a value keep
            // the same order.
            allowedHere(filters);
            command.request.app = value();
        } else if (option == "--pid") {
            allowedHere(filters);
            // Signed, so parseInteger reads it in decimal only, unlike the window and display IDs.
            command.request.pid = parseInteger<std::int32_t>(option, value(), language, action);
        } else if (option == "--title") {
            allowedHere(filters);
            command.request.title = value();
        } else if (option == "--include-self") {
            flag();
            allowedHere(filters);
            command.request.includeSelf = true;
        } else if (option == "--all-layers") {
            flag();
            allowedHere(filters);
            command.request.allLayers = true;
        } else if (option == "--include-offscreen") {
            flag();
            allowedHere(filters);
            // The field says the opposite of the option, hence false.
            command.request.onScreenOnly = false;
        } else if (option == "--window") {
            allowedHere(capture);
            command.request.windowID =
                parseInteger<std::uint32_t>(option, value(), language, action);
        } else if (option == "--screen") {
            flag();
            allowedHere(capture);
            command.request.screen = true;
        } else if (option == "--display") {
            allowedHere(capture);
            command.request.displayID =
                parseInteger<std::uint32_t>(option, value(), language, action);
        } else if (option == "--rect") {
            allowedHere(capture);
            command.request.rect = parseRect(value(), language, action);
        } else if (option == "--shadow") {
            flag();
            allowedHere(capture);
            command.request.includeShadow = true;
        } else if (option == "--format") {
            allowedHere(capture);
            // Passed on as typed; a format other than png or jpeg is not refused here.
            command.request.format = value();
        } else if (option == "--output" || option == "-o") {
            allowedHere(capture);
            // Made absolute here, while the user's working directory is known. Whether the path is
            // valid UTF-8 is not tested at this point.
            command.request.outputPath = absolutePath(value(), workingDirectory);
        } else {
            // Stray words end up here too, as the commands take no arguments other than options.
            throw UsageError(pick(language, "Unknown option \"", "未知选项 \"") + option + "\"" +
                                 pick(language, ".", "。"),
                             action);
        }
    }
    return command;
}

}  // namespace klipta::tool
