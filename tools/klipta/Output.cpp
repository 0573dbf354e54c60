#include "Output.h"

#include <charconv>
#include <sstream>

namespace klipta::tool {

namespace {

std::string number(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string rectText(const AgentRect& rect) {
    return number(rect.x) + "," + number(rect.y) + " " + number(rect.width) + "×" +
           number(rect.height);
}

const char* granted(bool value) {
    return value ? "已授权" : "未授权";
}

void formatStatus(std::ostringstream& out, const AgentStatusPayload& status) {
    out << status.appName << " " << status.version << " (" << status.bundleID << ")，进程 "
        << status.pid << "\n";
    out << "socket: " << status.socketPath << "\n";
    if (status.agentSaveDirectory) {
        out << "默认保存目录: " << *status.agentSaveDirectory << "\n";
    }
    out << "屏幕录制: " << granted(status.screenRecordingGranted) << "\n";
    out << "辅助功能: " << granted(status.accessibilityGranted) << "\n";
}

void formatWindows(std::ostringstream& out, const std::vector<AgentWindowInfo>& windows) {
    if (windows.empty()) {
        out << "没有匹配的窗口。\n";
        return;
    }
    out << "windowID\tpid\t应用\t标题\t位置与大小（点）\t显示器\n";
    for (const auto& window : windows) {
        out << window.windowID << "\t" << window.pid << "\t" << window.appName << "\t"
            << window.title << "\t" << rectText(window.frame) << "\t";
        if (window.displayID) {
            out << *window.displayID;
        } else {
            out << "-";
        }
        if (window.isActive) {
            out << "\t(活动)";
        }
        if (!window.isOnScreen) {
            out << "\t(不在屏幕上)";
        }
        out << "\n";
    }
}

void formatDisplays(std::ostringstream& out, const std::vector<AgentDisplayInfo>& displays) {
    if (displays.empty()) {
        out << "没有显示器。\n";
        return;
    }
    out << "displayID\t位置与大小（点）\t像素\t缩放\n";
    for (const auto& display : displays) {
        out << display.displayID << "\t" << rectText(display.frame) << "\t" << display.pixelWidth
            << "×" << display.pixelHeight << "\t" << number(display.scale);
        if (display.isMain) {
            out << "\t(主显示器)";
        }
        out << "\n";
    }
}

void formatCapture(std::ostringstream& out, const AgentCapturePayload& capture) {
    out << capture.path << "\n";
    out << capture.format << " " << capture.pixelWidth << "×" << capture.pixelHeight
        << " 像素，缩放 " << number(capture.scale) << "，目标 " << capture.targetKind;
    if (capture.window) {
        out << "（窗口 " << capture.window->windowID << " " << capture.window->appName << "）";
    }
    if (capture.displayID) {
        out << "，显示器 " << *capture.displayID;
    }
    if (capture.rect) {
        out << "，区域 " << rectText(*capture.rect);
    }
    out << "，耗时 " << capture.elapsedMs << " ms\n";
}

}  // namespace

std::string formatSuccess(AgentAction action, const AgentResponse& response) {
    std::ostringstream out;
    switch (action) {
        case AgentAction::status:
            if (response.status) {
                formatStatus(out, *response.status);
            }
            break;
        case AgentAction::windows:
            formatWindows(out, response.windows.value_or(std::vector<AgentWindowInfo>{}));
            break;
        case AgentAction::displays:
            formatDisplays(out, response.displays.value_or(std::vector<AgentDisplayInfo>{}));
            break;
        case AgentAction::capture:
            if (response.capture) {
                formatCapture(out, *response.capture);
            }
            break;
    }
    return out.str();
}

std::string formatError(const std::string& code, const std::string& message) {
    return "klipta: " + code + ": " + message + "\n";
}

}  // namespace klipta::tool
