// The AT-SPI tree as the application holds it from the start: the module
// with libatspi is loaded by the first read, not when the tree is made or
// asked whether the accessibility bus is on.

#include <dlfcn.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/AtspiAccessibilityTree.h"
#include "platform/PermissionProbes.h"
#include "smartselection/accessibility/DeferredAtspiAccessibilityTree.h"
#include "smartselection/detection/Modules.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

class BusProbes final : public PermissionProbes {
public:
    DisplayServer displayServer() override { return DisplayServer::X11; }
    bool canReadRootWindow() override { return true; }
    bool hasXTest() override { return true; }
    AtSpiState atSpiState() override { return state; }
    AtSpiState enableAtSpi() override { return state; }

    AtSpiState state = AtSpiState::disabled;
};

bool moduleLoaded() {
    const QByteArray path = (smartselection::detection::moduleDirectory() + QLatin1Char('/') +
                             QLatin1String(kAtspiModule))
                                .toLocal8Bit();
    void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
        // RTLD_NOLOAD counts a reference too.
        ::dlclose(handle);
    }
    return handle != nullptr;
}

TEST(DeferredAtspiAccessibilityTreeTest, LoadsTheModuleOnTheFirstReadOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // libatspi takes this address over any other; nothing listens there.
    const test::ScopedEnv address(
        "AT_SPI_BUS_ADDRESS", "unix:path=" + dir.filePath(QStringLiteral("missing")).toLocal8Bit());
    ASSERT_FALSE(moduleLoaded()) << "an earlier test loaded the module";

    const auto probes = std::make_shared<BusProbes>();
    smartselection::DeferredAtspiAccessibilityTree tree(probes);
    EXPECT_FALSE(tree.isAccessibilityBusEnabled());
    probes->state = AtSpiState::enabled;
    EXPECT_TRUE(tree.isAccessibilityBusEnabled());
    EXPECT_FALSE(moduleLoaded());

    const AccessibilityTree::Budget budget{
        AccessibilityTree::Clock::now() + std::chrono::seconds(5), std::chrono::milliseconds(15)};
    const AccessibilityElement element{":1.5", "/org/a11y/atspi/accessible/root"};
    EXPECT_TRUE(tree.read({element}, budget, Cancellation()).isEmpty());
    EXPECT_TRUE(moduleLoaded());
    EXPECT_TRUE(tree.children({{element, 2, 2}}, budget, Cancellation()).isEmpty());
    EXPECT_TRUE(tree.applicationWindows(4242, 3, budget, Cancellation()).isEmpty());
}

}  // namespace
}  // namespace klipta
