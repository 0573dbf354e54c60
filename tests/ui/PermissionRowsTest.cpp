/*
 * Runs the permission rows, the status message label, the path label and the diagnostics section
 * as live widgets and compares what they show with expected words, colours, sizes and signals.
 * Tests that need grants or process actions go through a PermissionManager built on in-memory
 * probes and an in-memory launcher; the test keeps pointers to both, so it can change a grant
 * before a refresh and read afterwards what the manager asked to be opened or started. Checks on
 * laid-out sizes or visibility come after the window is shown and exposed, because the layout has
 * not settled before that.
 */
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/PermissionManager.h"
#include "ui/GlassButton.h"
#include "ui/PermissionRows.h"
#include "ui/StatusMessageLabel.h"

namespace klipta {
namespace {

// A session whose grants the test decides.
struct FakeProbes final : PermissionProbes {
    // Looked up on each call, so a test can flip it after the manager is built; the new value
    // counts from the next time the probe is asked.
    bool rootReadable = true;
    int reads = 0;
    DisplayServer displayServer() override { return DisplayServer::X11; }
    bool canReadRootWindow() override {
        ++reads;
        return rootReadable;
    }
    bool hasXTest() override { return true; }
    AtSpiState atSpiState() override { return AtSpiState::enabled; }
    AtSpiState enableAtSpi() override { return AtSpiState::enabled; }
};

struct FakeLauncher final : DesktopLauncher {
    QList<LaunchCommand> started;
    QStringList revealed;
    QString findExecutable(const QString&) const override { return QString(); }
    QStringList currentDesktops() const override { return {}; }
    // Reports success without starting a process, so a relaunch test can inspect the command it
    // would have run.
    bool startDetached(const LaunchCommand& command) override {
        started.append(command);
        return true;
    }
    void revealInFileManager(const QString& path) override { revealed.append(path); }
};

// Builds a manager over the fakes and keeps access to them. The manager's environment owns both
// fakes, so probes and launcher are valid only as long as manager lives. The terminate callback
// holds this object's address, so the object has to stay where it was constructed.
struct Permissions {
    explicit Permissions(bool bundled,
                         QString path = QStringLiteral("/opt/klipta/bin/klipta-app")) {
        PermissionManager::Environment env;
        auto p = std::make_unique<FakeProbes>();
        auto l = std::make_unique<FakeLauncher>();
        // Taken before the moves below, which leave p and l null.
        probes = p.get();
        launcher = l.get();
        env.probes = std::move(p);
        env.launcher = std::move(l);
        env.runsFromBundle = bundled;
        env.executablePath = std::move(path);
        env.processId = 4242;
        // Counts instead of exiting, since a real exit would end the test run along with the
        // application under test.
        env.terminate = [this] { ++terminations; };
        manager = std::make_unique<PermissionManager>(std::move(env));
    }
    FakeProbes* probes;
    FakeLauncher* launcher;
    int terminations = 0;
    // Declared after terminations and so destroyed before it: the callback inside the manager
    // never outlives the counter it increments.
    std::unique_ptr<PermissionManager> manager;
};

TEST(PermissionStatusRowTest, TheStatusShowsTheGrantAndWhetherItIsRequired) {
    struct Case {
        bool granted;
        bool required;
        SymbolName symbol;
        // True when the look must carry no colour of its own. Among the cases below this holds
        // only for a missing grant that is not required.
        bool secondary;
        QString word;
    };
    // For a granted permission, required makes no difference. For a missing one it changes the
    // symbol and the colour, while the word stays the same.
    const Case cases[] = {
        {true, true, "checkmark.circle.fill"_sym, false, QStringLiteral("已授权")},
        {true, false, "checkmark.circle.fill"_sym, false, QStringLiteral("已授权")},
        {false, true, "exclamationmark.circle.fill"_sym, false, QStringLiteral("未授权")},
        {false, false, "minus.circle"_sym, true, QStringLiteral("未授权")},
    };
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const Case& c : cases) {
            const PermissionStatusAppearance look =
                permissionStatusAppearance(c.granted, c.required, scheme);
            EXPECT_EQ(look.symbol, c.symbol);
            EXPECT_EQ(look.word, c.word);
            // With {false, false} the colour is empty, so !has_value() is true and matches
            // secondary; the other three rows need a colour and give false on both sides.
            EXPECT_EQ(!look.color.has_value(), c.secondary);
        }
        // The table only tells whether there is a colour. These two checks pin down which one,
        // separately for light and dark.
        EXPECT_EQ(permissionStatusAppearance(true, false, scheme).color,
                  AppStatusColor::success(scheme));
        EXPECT_EQ(permissionStatusAppearance(false, true, scheme).color,
                  AppStatusColor::warning(scheme));
    }
}

TEST(PermissionStatusRowTest, ALongExplanationWrapsWhileTheStatusKeepsItsWidth) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new PermissionStatusRow(
        QStringLiteral("屏幕录制"),
        QStringLiteral("截取屏幕内容需要此权限。在 X11 会话中，只要能读取根窗口即视为已授权；"
                       "Wayland 会话无法截取其他应用的窗口，请切换到 X11 会话后重试。"),
        "checkmark.circle.fill"_sym, false);
    layout->addWidget(row);
    window.resize(300, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Measured in the 300 pixel window and compared again at 900, so a status that is squeezed or
    // stretched with the row fails one of the checks.
    const int statusWidth = row->statusView()->width();
    EXPECT_EQ(statusWidth, row->statusView()->sizeHint().width());
    // A row that ignored the width would give the same height for 280 and 900, and the strict
    // comparison would fail.
    const int narrowHeight = row->heightForWidth(280);
    EXPECT_GT(narrowHeight, row->heightForWidth(900));
    // Taller than one line of its own font means the explanation really wrapped in the shown
    // layout, not just in the height calculation.
    EXPECT_GT(row->subtitleLabel()->height(), QFontMetrics(row->subtitleLabel()->font()).height());

    window.resize(900, 100);
    // Lets pending layout and window events run before the width is read again.
    QCoreApplication::processEvents();
    EXPECT_EQ(row->statusView()->width(), statusWidth);
    EXPECT_EQ(row->accessibleName(), QStringLiteral("屏幕录制"));

    row->setGranted(true);
    EXPECT_EQ(row->statusAppearance().word, QStringLiteral("已授权"));
}

TEST(StatusMessageLabelTest, TheIconIsRedForAnErrorAndTheWarningColourOtherwise) {
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        // The theme is set before the label is built, so each round starts with a label created
        // under the scheme it is checked against.
        appearance::setTheme(theme);
        const ColorScheme scheme = theme == AppTheme::dark ? ColorScheme::dark : ColorScheme::light;
        StatusMessageLabel label(QStringLiteral("需要辅助功能权限"),
                                 "exclamationmark.circle.fill"_sym, false);
        EXPECT_EQ(label.iconColor(), AppStatusColor::warning(scheme));
        label.setError(true);
        EXPECT_EQ(label.iconColor(), AppStatusColor::error(scheme));
    }
    // The theme is shared by the whole process and the loop ends on dark, so later tests would
    // inherit it without this reset. A failed EXPECT does not leave the test early, so the line is
    // reached even when a colour is wrong.
    appearance::setTheme(AppTheme::automatic);
}

TEST(StatusMessageLabelTest, ALongMessageWrapsAndTheLabelGrowsInHeight) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new StatusMessageLabel(
        QStringLiteral(
            "代理工具安装失败：无法写入 ~/.local/bin/klipta，请检查该文件夹的权限后重试。"),
        "exclamationmark.circle.fill"_sym, true);
    layout->addWidget(label);
    window.resize(200, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int line = QFontMetrics(label->textLabel()->font()).height();
    // The window asked for only 40 pixels of height, so the label has to claim the room for its
    // second line itself.
    EXPECT_GE(label->height(), 2 * line);
    // At 2000 pixels the message needs fewer lines than at 180, so its height must be strictly
    // smaller.
    EXPECT_LT(label->heightForWidth(2000), label->heightForWidth(180));
    // Every line of it in the secondary colour.
    EXPECT_LT(label->textLabel()->palette().color(QPalette::WindowText).alphaF(), 1.0);
}

TEST(PathLabelTest, ALongPathIsCutInTheMiddleToThreeLinesAndCopiesWhole) {
    const QString path = QStringLiteral(
        "/home/someone/.local/share/applications/very/deeply/nested/installations/"
        "of/klipta/built/from/source/with/a/long/prefix/bin/klipta-app");
    PathLabel label;
    label.setMaxLines(3);
    label.setPath(path);
    label.resize(160, 100);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    const QString shown = label.shownText();
    // Fatal on purpose: without the ellipsis the path was not cut, and the checks on its start and
    // end would prove nothing.
    ASSERT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("klipta-app")));
    const int lineSpacing = QFontMetrics(label.font()).lineSpacing();
    // Three lines plus any margins stay under four line spacings; a fourth line would reach the
    // limit.
    EXPECT_LT(label.heightForWidth(160), 4 * lineSpacing);
    EXPECT_EQ(label.toolTip(), path);

    // Selecting all of it copies the whole path, not what is shown.
    label.setSelection(0, static_cast<int>(label.text().size()));
    // The selection runs over text(), which also holds hidden break marks, yet the copy must equal
    // the path character for character.
    EXPECT_EQ(label.copiedText(), path);
    // Goes through the label's real key handling and the clipboard, where the check above only
    // asks the label what it would copy.
    QTest::keySequence(&label, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), path);
    // A part copies as it reads, without the hidden break marks.
    label.setSelection(0, 12);
    // Twelve positions of text() copy as the six characters of "/home/", because the other six are
    // hidden marks. A position in text() is therefore not a position in the path.
    EXPECT_EQ(label.copiedText(), QStringLiteral("/home/"));

    // Wide enough, the whole path is shown.
    label.resize(2000, 40);
    EXPECT_EQ(label.shownText(), path);
}

// The label keeps what it measured at each width: after any change of what
// decides the fit, it answers as a label made afresh in that state would.
TEST(PathLabelTest, AChangedPathLineLimitOrFontIsMeasuredAgain) {
    const QString longPath = QStringLiteral(
        "/home/someone/.local/share/applications/very/deeply/nested/installations/"
        "of/klipta/built/from/source/with/a/long/prefix/bin/klipta-app");
    const QFont normal = QApplication::font();
    QFont big = normal;
    big.setPointSize(normal.pointSize() * 2);
    struct Case {
        const char* name;
        // Applied to a label that has already measured itself at every test width, so an outdated
        // measurement would show.
        std::function<void(PathLabel&)> change;
        // The state after the change.
        QString path;
        int maxLines;
        QFont font;
    };
    const Case cases[] = {
        {"a shorter path", [](PathLabel& label) { label.setPath(QStringLiteral("/opt/klipta")); },
         QStringLiteral("/opt/klipta"), 3, normal},
        {"one line at most", [](PathLabel& label) { label.setMaxLines(1); }, longPath, 1, normal},
        {"a larger font", [&](PathLabel& label) { label.setFont(big); }, longPath, 3, big},
    };
    constexpr int kWidths[] = {120, 160, 400};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gets no line limit, yet the larger font case compares it with a label limited to 3, so
        // the test also depends on three lines being the default.
        PathLabel label;
        label.setFont(normal);
        label.setPath(longPath);
        label.resize(160, 100);
        // Fills the kept measurements for the old state. Without this pass there would be nothing
        // stale to find after the change.
        for (int width : kWidths) {
            (void)label.heightForWidth(width);
        }
        c.change(label);

        // The reference label gets the final state before it is asked for any height, so its
        // answers cannot come from an earlier state.
        PathLabel fresh;
        fresh.resize(160, 100);
        fresh.setFont(c.font);
        fresh.setMaxLines(c.maxLines);
        fresh.setPath(c.path);
        for (int width : kWidths) {
            EXPECT_EQ(label.heightForWidth(width), fresh.heightForWidth(width)) << width;
        }
        // Both labels were resized to 160 pixels, so the cut text has to match too, not only the
        // heights.
        EXPECT_EQ(label.shownText(), fresh.shownText());
    }
}

TEST(PermissionDiagnosticsTest, RunFromABuildFolderOnlyRevealAndRefreshAreOffered) {
    Permissions unbundled(false);
    PermissionDiagnosticsDisclosure disclosure(*unbundled.manager, true,
                                               QStringLiteral("诊断信息"));
    EXPECT_NE(disclosure.revealButton(), nullptr);
    EXPECT_NE(disclosure.refreshButton(), nullptr);
    // The button is absent rather than hidden, so callers have to check relaunchButton() for null
    // before using it.
    EXPECT_EQ(disclosure.relaunchButton(), nullptr);
    EXPECT_EQ(disclosure.revealButton()->text(), QStringLiteral("在文件管理器中显示"));

    Permissions bundled(true);
    PermissionDiagnosticsDisclosure full(*bundled.manager, true, QStringLiteral("诊断信息"));
    // Fatal, because the next line dereferences the button.
    ASSERT_NE(full.relaunchButton(), nullptr);
    EXPECT_EQ(full.relaunchButton()->text(), QStringLiteral("重启应用"));
    EXPECT_EQ(full.pathLabel()->path(), QStringLiteral("/opt/klipta/bin/klipta-app"));
}

TEST(PermissionDiagnosticsTest, TheButtonsActOnThePermissionManager) {
    Permissions bundled(true);
    PermissionManager& manager = *bundled.manager;
    PermissionDiagnosticsDisclosure disclosure(manager, true, QStringLiteral("诊断信息"));

    disclosure.revealButton()->click();
    EXPECT_EQ(bundled.launcher->revealed,
              QStringList{QStringLiteral("/opt/klipta/bin/klipta-app")});

    // A refresh reads the grants again, and rows bound to them follow.
    bundled.probes->rootReadable = false;
    // Created before the click, since a spy counts only what is emitted during its lifetime.
    QSignalSpy changed(&manager, &PermissionManager::screenRecordingGrantedChanged);
    disclosure.refreshButton()->click();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(manager.screenRecordingGranted());

    disclosure.relaunchButton()->click();
    // Fatal, because the next check reads element 0.
    ASSERT_EQ(bundled.launcher->started.size(), 1);
    EXPECT_EQ(bundled.launcher->started[0].program, QStringLiteral("/opt/klipta/bin/klipta-app"));
    // Gives the event loop a turn, so that a termination queued behind the launch is counted as
    // well.
    QCoreApplication::processEvents();
    EXPECT_EQ(bundled.terminations, 1);
}

TEST(PermissionDiagnosticsTest, CollapsingWritesFalseThroughTheBindingAndHidesTheContent) {
    Permissions unbundled(false);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* disclosure =
        new PermissionDiagnosticsDisclosure(*unbundled.manager, true, QStringLiteral("诊断信息"));
    layout->addWidget(disclosure);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy expanded(disclosure, &PermissionDiagnosticsDisclosure::expandedChanged);
    // A widget counts as visible only when its ancestors are shown too, which is why the window is
    // opened first.
    EXPECT_TRUE(disclosure->content()->isVisible());
    EXPECT_EQ(disclosure->disclosureButton()->accessibleName(), QStringLiteral("诊断信息"));

    QTest::mouseClick(disclosure->disclosureButton(), Qt::LeftButton);
    // Fatal, because the next line reads the first recorded signal.
    ASSERT_EQ(expanded.count(), 1);
    EXPECT_EQ(expanded.at(0).at(0).toBool(), false);
    EXPECT_FALSE(disclosure->content()->isVisible());

    // The container's own change is shown without being reported back.
    disclosure->setExpanded(true);
    EXPECT_TRUE(disclosure->content()->isVisible());
    // Still 1: setExpanded() updates the view silently. If it emitted, a container that answers
    // the signal by calling setExpanded() would hear its own change come back.
    EXPECT_EQ(expanded.count(), 1);
    // From the keyboard as well.
    disclosure->disclosureButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(disclosure->disclosureButton(), Qt::Key_Space);
    EXPECT_FALSE(disclosure->isExpanded());
    EXPECT_EQ(expanded.count(), 2);
}

}  // namespace
}  // namespace klipta
