// What the running application maps once it is up with smart selection
// switched on: the large libraries behind the model runtime, the vision
// analysis, the model download, the model archive and the accessibility
// trees live in modules loaded on first use, so none of them is mapped yet;
// the tray icon is drawn without the SVG icon plugin.

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include "support/AppWaits.h"
#include "support/LaunchedApp.h"
#include "support/StatusMenuHost.h"

namespace klipta {
namespace {

TEST(StartFootprintInTheAppTest, LibrariesOfFirstUseAreNotMappedAtStart) {
    test::StatusMenuHost tray;
    test::LaunchedApp app;
    ASSERT_TRUE(tray.isReady()) << "no private session bus for the tray host";
    app.writeSettings(R"({"onboarding.progress": "completed", "labs.agentCLI.enabled": false,
        "labs.smartSelection.enabled": true})");
    app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), tray.busAddress());
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, test::kAppWaitMs))
        << "the application's status item never reached the tray";

    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char* library : {"/libklipta-", "/libopencv_", "/libQt6Network.", "/libzip.",
                                "/libatspi.", "/libgio-2.0.", "/libqsvgicon."}) {
        EXPECT_FALSE(mapped.contains(library)) << library << " is mapped at start";
    }
}

}  // namespace
}  // namespace klipta
