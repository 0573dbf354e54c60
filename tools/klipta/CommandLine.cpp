#include "CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace klipta::tool {

namespace {

constexpr const char* kUsage =
    "用法:\n"
    "  klipta status [--json]\n"
    "  klipta windows [--app <name>] [--pid <pid>] [--title <text>] [--include-self]\n"
    "                 [--all-layers] [--include-offscreen] [--json]\n"
    "  klipta displays [--json]\n"
    "  klipta capture <目标> [--rect <x,y,w,h>] [--shadow] [--format png|jpeg]\n"
    "                 [--output <path>] [--json]\n"
    "  klipta --raw '<JSON>'\n"
    "  klipta --help | --version\n"
    "\n"
    "通过本机 socket 控制正在运行的 Klipta 截图应用。\n"
    "\n"
    "截图目标（按此顺序取第一个）:\n"
    "  --window <id>         按窗口 ID 截取窗口（ID 见 klipta windows）\n"
    "  --app/--pid/--title   截取匹配的最前面的窗口（可配合 --include-self、--all-layers、\n"
    "                        --include-offscreen）\n"
    "  --screen              截取整个显示器（可配合 --display 指定显示器）\n"
    "  --display <id>        截取指定显示器\n"
    "  --rect <x,y,w,h>      单独使用时截取屏幕上的矩形区域（单位为点，原点在左上角）；\n"
    "                        与窗口或显示器目标同用时，为相对该图像左上角的裁切区域\n"
    "\n"
    "其他选项:\n"
    "  --shadow              保留窗口阴影（仅窗口目标且没有 --rect 时）\n"
    "  --format png|jpeg     图片格式，默认 png\n"
    "  --output <path>       输出文件；默认写入保存目录下的 agents 文件夹\n"
    "  --json                输出应用返回的 JSON\n"
    "  --raw '<JSON>'        原样发送一个请求并输出返回的 JSON\n"
    "\n"
    "成功时退出码为 0；失败时打印错误代码与说明，退出码为 1（用法错误为 2）。\n";

template <typename Int>
Int parseInteger(const std::string& option, const std::string& text) {
    std::string_view digits = text;
    int base = 10;
    if (std::is_unsigned_v<Int> && (digits.starts_with("0x") || digits.starts_with("0X"))) {
        digits.remove_prefix(2);
        base = 16;
    }
    Int value{};
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        throw UsageError(option + " 需要一个整数，收到的是 \"" + text + "\"。");
    }
    return value;
}

AgentRect parseRect(const std::string& text) {
    double values[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i == 3;
        if (last != (comma == std::string::npos)) {
            throw UsageError("--rect 需要四个以逗号分隔的数字 x,y,w,h，收到的是 \"" + text +
                             "\"。");
        }
        const std::string part = text.substr(start, last ? std::string::npos : comma - start);
        char* end = nullptr;
        values[i] = std::strtod(part.c_str(), &end);
        if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(values[i])) {
            throw UsageError("--rect 需要四个以逗号分隔的数字 x,y,w,h，收到的是 \"" + text +
                             "\"。");
        }
        start = comma + 1;
    }
    return {values[0], values[1], values[2], values[3]};
}

std::string absolutePath(const std::string& path, const std::string& workingDirectory) {
    // "~" is expanded by the application, which knows the home folder the
    // same way the shell does.
    if (path.empty() || path.front() == '/' || path.front() == '~' ||
        path.find_first_not_of(" \t\r\n") == std::string::npos) {
        return path;
    }
    std::string base = workingDirectory;
    if (base.empty() || base.back() != '/') {
        base.push_back('/');
    }
    return base + path;
}

}  // namespace

const char* usageText() {
    return kUsage;
}

Command parseCommandLine(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory) {
    Command command;
    if (arguments.empty()) {
        throw UsageError("缺少命令。");
    }

    std::size_t index = 0;
    const std::string& first = arguments[0];
    if (first == "--help" || first == "-h" || first == "help") {
        command.kind = Command::Kind::help;
        return command;
    }
    if (first == "--version") {
        command.kind = Command::Kind::version;
        return command;
    }

    bool raw = false;
    if (first == "--raw" || first.starts_with("--raw=")) {
        raw = true;
        command.kind = Command::Kind::raw;
        command.json = true;
        if (first == "--raw") {
            if (arguments.size() < 2) {
                throw UsageError("--raw 需要一个 JSON 参数。");
            }
            command.rawJson = arguments[1];
            index = 2;
        } else {
            command.rawJson = first.substr(6);
            index = 1;
        }
        // Newlines can only stand between JSON tokens (inside strings they
        // must be escaped), so a pretty-printed request stays one line.
        for (char& c : command.rawJson) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
    } else {
        const auto action = agentActionFromWord(first);
        if (!action) {
            throw UsageError("未知命令 \"" + first + "\"。");
        }
        command.kind = Command::Kind::request;
        command.request.action = *action;
        index = 1;
    }

    const AgentAction action = command.request.action;
    const bool filters = action == AgentAction::windows || action == AgentAction::capture;
    const bool capture = action == AgentAction::capture;

    while (index < arguments.size()) {
        std::string option = arguments[index++];
        std::optional<std::string> inlineValue;
        if (const auto equals = option.find('=');
            option.starts_with("--") && equals != std::string::npos) {
            inlineValue = option.substr(equals + 1);
            option.resize(equals);
        }
        const auto value = [&]() -> std::string {
            if (inlineValue) {
                return *inlineValue;
            }
            if (index >= arguments.size()) {
                throw UsageError(option + " 需要一个参数。");
            }
            return arguments[index++];
        };
        const auto flag = [&]() {
            if (inlineValue) {
                throw UsageError(option + " 不接受参数。");
            }
        };
        const auto allowedHere = [&](bool allowed) {
            if (!allowed || raw) {
                throw UsageError("命令 " + first + " 不支持选项 " + option + "。");
            }
        };

        if (option == "--json") {
            flag();
            command.json = true;
        } else if (option == "--app") {
            allowedHere(filters);
            command.request.app = value();
        } else if (option == "--pid") {
            allowedHere(filters);
            command.request.pid = parseInteger<std::int32_t>(option, value());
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
            command.request.onScreenOnly = false;
        } else if (option == "--window") {
            allowedHere(capture);
            command.request.windowID = parseInteger<std::uint32_t>(option, value());
        } else if (option == "--screen") {
            flag();
            allowedHere(capture);
            command.request.screen = true;
        } else if (option == "--display") {
            allowedHere(capture);
            command.request.displayID = parseInteger<std::uint32_t>(option, value());
        } else if (option == "--rect") {
            allowedHere(capture);
            command.request.rect = parseRect(value());
        } else if (option == "--shadow") {
            flag();
            allowedHere(capture);
            command.request.includeShadow = true;
        } else if (option == "--format") {
            allowedHere(capture);
            command.request.format = value();
        } else if (option == "--output" || option == "-o") {
            allowedHere(capture);
            command.request.outputPath = absolutePath(value(), workingDirectory);
        } else {
            throw UsageError("未知选项 \"" + option + "\"。");
        }
    }
    return command;
}

}  // namespace klipta::tool
