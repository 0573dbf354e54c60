#include <new>

#include <gtest/gtest.h>

#include "platform/FakeScreenService.h"
#include "shell/CaptureFlow.h"
#include "shell/CaptureService.h"

namespace klipta {
namespace {

std::exception_ptr failureOf(QFuture<CaptureService::Content> future) {
    try {
        future.waitForFinished();
        (void)future.result();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// X11 has no "not permitted" error: a screen read that fails while the
// grant, read again, is gone (the X server went away, the root window can no
// longer be read) is the refusal that opens the permission guide; the same
// failure with the grant still there goes to the banner.
TEST(EngineCaptureServiceTest, AFailedScreenReadIsARefusalWhenTheGrantIsGone) {
    auto screen = std::make_shared<FakeScreenService>();
    screen->setContentFails(true);
    bool granted = false;
    EngineCaptureService service(std::make_shared<CaptureEngine>(screen), [&] { return granted; });
    const std::exception_ptr screenFailure = failureOf(service.availableWindowsWithContent());
    ASSERT_TRUE(screenFailure);
    // The failure arrives as the engine threw it, so the banner can say it.
    EXPECT_EQ(captureErrorMessage(screenFailure), QStringLiteral("fake: content unavailable"));

    struct Case {
        const char* name;
        std::exception_ptr error;
        bool granted;
        bool refusal;
    };
    const Case cases[] = {
        {"screen failure, grant gone", screenFailure, false, true},
        {"screen failure, grant held", screenFailure, true, false},
        {"cancelled", std::make_exception_ptr(CaptureCancelled()), false, false},
        {"not the screen's", std::make_exception_ptr(std::bad_alloc()), false, false},
        {"no error", nullptr, false, false},
    };
    for (const Case& c : cases) {
        granted = c.granted;
        EXPECT_EQ(service.isScreenRecordingRefusal(c.error), c.refusal) << c.name;
    }
}

}  // namespace
}  // namespace klipta
