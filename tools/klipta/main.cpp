#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "用法: klipta [--version] [--help]\n"
    "\n"
    "Klipta 截图应用的命令行工具。\n"
    "\n"
    "  --version   显示版本\n"
    "  --help      显示本帮助\n";

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("klipta %s\n", KLIPTA_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
