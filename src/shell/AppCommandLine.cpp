/*
 * Reads the raw arguments and the locale variables, and holds the help text in both languages.
 * Nothing here prints, keeps state or needs a Qt object, so it can all run before the application
 * exists. The three functions don't call each other: the caller takes the request from parse() and
 * passes a language choice to helpText().
 */
#include "shell/AppCommandLine.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace klipta::appcommandline {

Request parse(int argc, const char* const* argv) {
    bool version = false;
    // Starts at 1 because argv[0] is the program's name; with no further arguments the result is
    // Request::run.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            return Request::help;
        }
        // Only noted, as a later help option still wins: "--version -h" ends in help.
        version = version || argument == "--version";
    }
    return version ? Request::version : Request::run;
}

bool prefersChinese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            // The first non-empty variable decides alone, by its first two bytes:
            // LC_ALL=en_US.UTF-8 with LANG=zh_CN.UTF-8 gives false, while zh_TW in LC_ALL gives
            // true.
            return std::strncmp(value, "zh", 2) == 0;
        }
    }
    return false;
}

std::string helpText(bool chinese) {
    if (chinese) {
        return "用法: klipta-app [--help | --version]\n"
               "\n"
               "启动 Klipta 截图应用。它常驻系统托盘：点击托盘图标打开菜单。没有系统托盘时\n"
               "（例如单纯的窗口管理器），菜单会显示在一个小窗口中；关闭该窗口只是隐藏它，\n"
               "再次运行 klipta-app 会重新显示（不会启动第二个 Klipta）。\n"
               "\n"
               "默认快捷键:\n"
               "  Ctrl+Alt+W  窗口截图          Ctrl+Alt+A  区域截图\n"
               "  Ctrl+Alt+Z  复用上次尺寸      Ctrl+Alt+S  滚动长图\n"
               "  Ctrl+Alt+X  快速启动条        Ctrl+Alt+G  已保存截图\n"
               "\n"
               "退出: 菜单（或菜单窗口）中的“退出 Klipta”，或向进程发送 SIGTERM。\n"
               "编程助手可以用 klipta 命令行工具截图（见 klipta --help）。\n";
    }
    return "Usage: klipta-app [--help | --version]\n"
           "\n"
           "Starts Klipta, the screenshot app. It lives in the system tray: click its icon for\n"
           "the menu. Without a system tray (a plain window manager, for example) the menu is\n"
           "shown in a small window instead; closing the window only hides it, and running\n"
           "klipta-app again shows it (a second Klipta is never started).\n"
           "\n"
           "Default shortcuts:\n"
           "  Ctrl+Alt+W  capture a window      Ctrl+Alt+A  capture a region\n"
           "  Ctrl+Alt+Z  repeat the last size  Ctrl+Alt+S  scrolling capture\n"
           "  Ctrl+Alt+X  quick bar             Ctrl+Alt+G  saved screenshots\n"
           "\n"
           "Quit: \"退出 Klipta\" (Quit Klipta) in the menu or its window, or send SIGTERM.\n"
           "Coding agents capture through the klipta command-line tool (see klipta --help).\n";
}

}  // namespace klipta::appcommandline
