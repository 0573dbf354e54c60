/*
 * Turns a successful answer into a readable summary, and an error into its text for standard
 * error. The action that was asked for selects one of four formatters, which write into a string
 * stream created for that call, so no state is carried over. Numbers, rectangles and paths go
 * through shared helpers and so look alike across the summaries. Fixed words are picked in English
 * or Chinese, while names and titles are written as received.
 */
#include "Output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

namespace klipta::tool {

namespace {

// std::to_chars writes the shortest digits that read back as the same double and ignores the
// locale, so 2.0 becomes "2" and 0.5 keeps its point even where a comma is the decimal sign. It
// adds no terminating zero, hence the string is built from the pointer range.
std::string number(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// Origin first, then size: x 0, y 25, width 1440 and height 900 give "0,25 1440×900".
std::string rectText(const AgentRect& rect) {
    return number(rect.x) + "," + number(rect.y) + " " + number(rect.width) + "×" +
           number(rect.height);
}

// Code points at which some reader of the summary would start a new line:
// the C0 and C1 controls, DEL, and the Unicode line and paragraph separators.
bool breaksLines(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A path as the summary shows it: unchanged, so that the line holds exactly
// the path; but when the path holds a character that breaks lines, or
// begins with a double quote, as a JSON string (in double quotes, with
// those characters escaped as \uXXXX), so that it still fills one line and
// cannot be taken for a plain path.
std::string pathText(const std::string& path) {
    // The first pass only decodes and decides. The output is built in a second one, because a
    // line-breaking character near the end also changes how the beginning is written.
    std::vector<std::pair<std::uint32_t, std::size_t>> points;  // code point, byte length
    bool quote = path.starts_with('"');
    for (std::size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. U+2028 is E2 80 A8: the lead gives 2, then (2 << 6) | 0 = 0x80, then (0x80 << 6)
        // | 0x28 = 0x2028.
        std::uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < path.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(path[i + k]) & 0x3F);
        }
        quote = quote || breaksLines(c);
        // Limited to the bytes that are left, so that the lengths add up to exactly the size of
        // the path even when its last sequence is cut short.
        points.emplace_back(c, std::min(length, path.size() - i));
        i += length;
    }
    if (!quote) {
        return path;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    std::size_t at = 0;
    for (const auto& [c, length] : points) {
        // A backslash does not cause quoting by itself, but inside the quotes it must be escaped,
        // or it would read as the start of an escape.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (breaksLines(c)) {
            out.append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4) {
                out.push_back(kHex[(c >> shift) & 0xF]);
            }
        } else {
            out.append(path, at, length);
        }
        at += length;
    }
    out.push_back('"');
    return out;
}

void formatStatus(std::ostringstream& out, const AgentStatusPayload& status, Language l) {
    const auto granted = [&](bool value) {
        return value ? pick(l, "granted", "已授权") : pick(l, "not granted", "未授权");
    };
    out << status.appName << " " << status.version << " (" << status.bundleID << ")"
        << pick(l, ", pid ", "，进程 ") << status.pid << "\n";
    out << "socket: " << pathText(status.socketPath) << "\n";
    if (status.agentSaveDirectory) {
        out << pick(l, "default folder: ", "默认保存目录: ") << pathText(*status.agentSaveDirectory)
            << "\n";
    }
    out << pick(l, "screen recording: ", "屏幕录制: ") << granted(status.screenRecordingGranted)
        << "\n";
    out << pick(l, "accessibility: ", "辅助功能: ") << granted(status.accessibilityGranted) << "\n";
}

void formatWindows(std::ostringstream& out, const std::vector<AgentWindowInfo>& windows,
                   Language l) {
    if (windows.empty()) {
        out << pick(l, "No matching windows.\n", "没有匹配的窗口。\n");
        return;
    }
    out << pick(l, "windowID\tpid\tapp\ttitle\tframe (points)\tdisplay\n",
                "windowID\tpid\t应用\t标题\t位置与大小（点）\t显示器\n");
    for (const auto& window : windows) {
        out << window.windowID << "\t" << window.pid << "\t" << window.appName << "\t"
            << window.title << "\t" << rectText(window.frame) << "\t";
        if (window.displayID) {
            out << *window.displayID;
        } else {
            // The placeholder keeps the display column filled, so that a flag after it is not
            // taken for a display.
            out << "-";
        }
        if (window.isActive) {
            out << pick(l, "\t(active)", "\t(活动)");
        }
        if (!window.isOnScreen) {
            out << pick(l, "\t(not on screen)", "\t(不在屏幕上)");
        }
        out << "\n";
    }
}

void formatDisplays(std::ostringstream& out, const std::vector<AgentDisplayInfo>& displays,
                    Language l) {
    if (displays.empty()) {
        out << pick(l, "No displays.\n", "没有显示器。\n");
        return;
    }
    out << pick(l, "displayID\tframe (points)\tpixels\tscale\n",
                "displayID\t位置与大小（点）\t像素\t缩放\n");
    for (const auto& display : displays) {
        out << display.displayID << "\t" << rectText(display.frame) << "\t" << display.pixelWidth
            << "×" << display.pixelHeight << "\t" << number(display.scale);
        if (display.isMain) {
            out << pick(l, "\t(main)", "\t(主显示器)");
        }
        out << "\n";
    }
}

void formatCapture(std::ostringstream& out, const AgentCapturePayload& capture, Language l) {
    // The path has the first line to itself, so a script can take that line without parsing the
    // details.
    out << pathText(capture.path) << "\n";
    out << capture.format << " " << capture.pixelWidth << "×" << capture.pixelHeight
        << pick(l, " pixels, scale ", " 像素，缩放 ") << number(capture.scale)
        << pick(l, ", target ", "，目标 ") << capture.targetKind;
    if (capture.window) {
        out << pick(l, " (window ", "（窗口 ") << capture.window->windowID << " "
            << capture.window->appName << pick(l, ")", "）");
    }
    if (capture.displayID) {
        out << pick(l, ", display ", "，显示器 ") << *capture.displayID;
    }
    if (capture.rect) {
        out << pick(l, ", rect ", "，区域 ") << rectText(*capture.rect);
    }
    out << pick(l, ", took ", "，耗时 ") << capture.elapsedMs << " ms\n";
}

}  // namespace

std::string formatSuccess(AgentAction action, const AgentResponse& response, Language language) {
    std::ostringstream out;
    switch (action) {
        case AgentAction::status:
            if (response.status) {
                formatStatus(out, *response.status, language);
            }
            break;
        case AgentAction::windows:
            // An absent list is treated like an empty one and gives the "No matching windows."
            // line, whereas an absent status or capture payload leaves the result empty.
            formatWindows(out, response.windows.value_or(std::vector<AgentWindowInfo>{}), language);
            break;
        case AgentAction::displays:
            formatDisplays(out, response.displays.value_or(std::vector<AgentDisplayInfo>{}),
                           language);
            break;
        case AgentAction::capture:
            if (response.capture) {
                formatCapture(out, *response.capture, language);
            }
            break;
    }
    return out.str();
}

std::string formatError(const std::string& code, const std::string& message) {
    return "klipta: " + code + ": " + message + "\n";
}

}  // namespace klipta::tool
