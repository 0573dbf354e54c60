#include <cerrno>
#include <new>
#include <stdexcept>

#include <QException>

#include <gtest/gtest.h>

#include "core/AtomicFiles.h"
#include "core/CaptureTypes.h"
#include "core/ErrorText.h"
#include "platform/ScreenService.h"

namespace klipta {
namespace {

const QString kFallback = QStringLiteral("截图失败，请重试。");

// The error a task run on the toolkit's pool leaves in its future when it
// throws `error` without passing it on: wrapped, described as "std::exception".
std::exception_ptr thrownFromATask(std::exception_ptr error) {
    return std::make_exception_ptr(QUnhandledException(std::move(error)));
}

// What reaches a banner: the system's own words, or the general text; never
// a library's description of itself.
TEST(ErrorTextTest, OnlyTheSystemsOwnErrorsSpeakForThemselves) {
    const auto capture =
        std::make_exception_ptr(CaptureError(QStringLiteral("无法打开截图文件。")));
    struct Case {
        const char* what;
        std::exception_ptr error;
        QString shown;
    };
    const Case cases[] = {
        {"capture error", capture, QStringLiteral("无法打开截图文件。")},
        {"screen refusal",
         std::make_exception_ptr(ScreenError(QStringLiteral("无法读取屏幕画面。"))),
         QStringLiteral("无法读取屏幕画面。")},
        {"file system",
         std::make_exception_ptr(FileSystemError(ENOSPC, QStringLiteral("磁盘已满"))),
         QStringLiteral("磁盘已满")},
        {"capture error from a task", thrownFromATask(capture),
         QStringLiteral("无法打开截图文件。")},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), kFallback},
        {"out of memory in a task", thrownFromATask(std::make_exception_ptr(std::bad_alloc())),
         kFallback},
        {"a library's own", std::make_exception_ptr(std::runtime_error("basic_string::_M_create")),
         kFallback},
        {"not an exception", std::make_exception_ptr(42), kFallback},
        {"nothing", nullptr, kFallback},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errortext::forUser(c.error, kFallback), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace klipta
