/*
 * Checks the permission guide in two layers. A table drives permissionGuideContent(), which turns
 * a reason, the permission flags and the availability of a fallback into cards, a footer flag and
 * a primary action, with no widget involved. The fixture tests then put a PermissionGuideView over
 * a fake session, change the session's facts, refresh the manager or press buttons, and read back
 * the view's buttons, the signals it emitted and the session's own counters. Changing a fact alone
 * does not change the manager's answer: it takes a refresh, or a request that reads the session.
 */
#include <QTest>

#include <gtest/gtest.h>

#include "settings/PermissionGuideView.h"
#include "settings/SettingsTestSupport.h"
#include "ui/GlassButton.h"

namespace klipta {
namespace {

using Primary = PermissionGuidePrimary;
using Reason = PermissionGuideReason;

// One table row: three inputs for permissionGuideContent() followed by the result expected from
// them.
struct GuideCase {
    const char* name;
    Reason reason;
    // The rows fill this in the order screen granted, accessibility granted, screen requested,
    // accessibility requested, so {false, false, true, false} is a screen request that has not led
    // to a grant.
    PermissionFlags flags;
    // An input saying the caller has a fallback to offer. It does not guarantee that showsFallback
    // comes out true: the scrolling row passes true here and expects false there.
    bool hasFallback;
    // Per card: kind, granted, request title ("" = no button).
    std::vector<std::tuple<PermissionKind, bool, QString>> cards;
    bool showsFallback;
    Primary primary;
};

using test::assistive;
using test::screen;

class PermissionGuideContentTest : public ::testing::TestWithParam<GuideCase> {};

TEST_P(PermissionGuideContentTest, CardsFooterAndPrimaryFollowTheGrants) {
    const GuideCase& c = GetParam();
    const PermissionGuideContent content = permissionGuideContent(c.reason, c.flags, c.hasFallback);
    // Fatal on purpose, because the loop below indexes content.cards by the expected count and
    // would read past the end if fewer cards came back.
    ASSERT_EQ(content.cards.size(), qsizetype(c.cards.size()));
    for (size_t i = 0; i < c.cards.size(); ++i) {
        const auto& [kind, granted, request] = c.cards[i];
        EXPECT_EQ(content.cards[i].kind, kind) << i;
        EXPECT_EQ(content.cards[i].granted, granted) << i;
        // A card without a button has no title, which becomes a null QString here. Qt compares
        // null and empty strings as equal, so the "" of the table matches it.
        EXPECT_EQ(content.cards[i].requestTitle.value_or(QString()), request) << i;
    }
    EXPECT_EQ(content.showsFallback, c.showsFallback);
    EXPECT_EQ(content.primary, c.primary);
}

// Button title of a missing permission that has not been requested yet; after a request the card
// switches to the title below.
const QString ask = QStringLiteral("请求授权");
const QString open = QStringLiteral("打开桌面设置");

// The rows fix how the primary action is chosen: continue when every card shown is granted,
// relaunch when screen capture is missing but was requested, none otherwise. An accessibility
// request alone brings no primary: {true, false, false, true} changes the card's title and still
// expects none. A missing screen grant puts its card ahead of the accessibility card even when the
// reason is about accessibility.
INSTANTIATE_TEST_SUITE_P(
    Table, PermissionGuideContentTest,
    ::testing::Values(GuideCase{"ScreenNeverRequested",
                                Reason::screenRecordingRequired,
                                {},
                                true,
                                {{screen, false, ask}},
                                false,
                                Primary::none},
                      GuideCase{"ScreenRequestedOffersRelaunch",
                                Reason::screenRecordingRequired,
                                {false, false, true, false},
                                false,
                                {{screen, false, open}},
                                false,
                                Primary::relaunch},
                      GuideCase{"ScreenArrived",
                                Reason::screenRecordingRequired,
                                {true, false, true, false},
                                false,
                                {{screen, true, ""}},
                                false,
                                Primary::continueCapture},
                      GuideCase{"BackgroundWithScreenShowsOnlyAccessibility",
                                Reason::accessibilityForBackground,
                                {true, false, false, false},
                                true,
                                {{assistive, false, ask}},
                                true,
                                Primary::none},
                      GuideCase{"BackgroundWithoutFallbackAction",
                                Reason::accessibilityForBackground,
                                {true, false, false, true},
                                false,
                                {{assistive, false, open}},
                                false,
                                Primary::none},
                      GuideCase{"ScrollingNeverOffersFallback",
                                Reason::accessibilityForScrolling,
                                {true, false, false, false},
                                true,
                                {{assistive, false, ask}},
                                false,
                                Primary::none},
                      GuideCase{"BothMissingNothingRequested",
                                Reason::accessibilityForScrolling,
                                {false, false, false, false},
                                false,
                                {{screen, false, ask}, {assistive, false, ask}},
                                false,
                                Primary::none},
                      GuideCase{"BothMissingScreenRequested",
                                Reason::accessibilityForBackground,
                                {false, false, true, false},
                                true,
                                {{screen, false, open}, {assistive, false, ask}},
                                true,
                                Primary::relaunch},
                      GuideCase{"BothGranted",
                                Reason::accessibilityForBackground,
                                {true, true, false, false},
                                true,
                                {{assistive, true, ""}},
                                true,
                                Primary::continueCapture}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PermissionGuideContentTest, TitlesAndAccessibilitySubtitleFollowTheReason) {
    // Only accessibility is missing, so cards[0] below is the accessibility card for both reasons.
    // With the screen grant missing too, cards[0] would be the screen card.
    const PermissionFlags missing{true, false, false, false};
    const auto background =
        permissionGuideContent(Reason::accessibilityForBackground, missing, true);
    const auto scrolling = permissionGuideContent(Reason::accessibilityForScrolling, missing, true);
    EXPECT_EQ(background.title, QStringLiteral("带背景截图需要辅助功能权限"));
    EXPECT_EQ(scrolling.title, QStringLiteral("滚动长图需要辅助功能权限"));
    EXPECT_TRUE(
        scrolling.cards[0].subtitle.startsWith(QStringLiteral("用于向目标区域发送平滑滚动事件")));
    EXPECT_TRUE(
        background.cards[0].subtitle.startsWith(QStringLiteral("用于玻璃融合背景置前窗口")));
    // Here the grant is XTest plus AT-SPI, and the texts say so.
    EXPECT_TRUE(background.cards[0].subtitle.contains(QStringLiteral("AT-SPI")));
}

// The view over a live permission manager.
class PermissionGuideViewTest : public ::testing::Test {
protected:
    // Call this after setting up whatever grants the view should start with. The lambdas only
    // count signals, so a test can tell which of the three ways out was taken.
    void make(Reason reason, bool withFallback) {
        view = std::make_unique<PermissionGuideView>(*permissions, reason, withFallback);
        QObject::connect(view.get(), &PermissionGuideView::continueRequested,
                         [this] { ++continued; });
        QObject::connect(view.get(), &PermissionGuideView::dismissRequested,
                         [this] { ++dismissed; });
        QObject::connect(view.get(), &PermissionGuideView::fallbackRequested,
                         [this] { ++fellBack; });
    }
    // Runs pending deleteLater() calls, which otherwise wait for an event loop that these tests do
    // not spin. The checks after it then see the view without widgets that were already queued for
    // deletion.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Declared before the view so that it is destroyed after it; the view is built over this
    // manager and must not outlive it.
    test::FakePermissions permissions{false, false};
    std::unique_ptr<PermissionGuideView> view;
    int continued = 0;
    int dismissed = 0;
    int fellBack = 0;
};

// Follows the screen card through a first press, which records the request and reads the session,
// and a second press, which does neither again.
TEST_F(PermissionGuideViewTest, FirstPressAsksAndOpensSettingsLaterPressesOnlyOpen) {
    make(Reason::screenRecordingRequired, false);
    EXPECT_EQ(view->primaryButton(), nullptr);
    // A baseline taken after construction, so that reads made while building the view do not count
    // as the press's own.
    const int reads = permissions.facts->screenReads;
    view->requestButton(screen)->click();
    settle();
    EXPECT_TRUE(permissions->hasRequestedScreenRecording());
    EXPECT_GT(permissions.facts->screenReads, reads);
    // The button is looked up again instead of being kept from before the press, since a pointer
    // held across settle() could be dangling.
    ASSERT_NE(view->requestButton(screen), nullptr);
    EXPECT_EQ(view->requestButton(screen)->text(), open);
    ASSERT_NE(view->primaryButton(), nullptr);
    EXPECT_EQ(view->primaryButton()->text(), QStringLiteral("重启应用"));

    // The second press goes straight to the settings (no panel grants
    // screen capture on X11, so none opens), without reading the session
    // again: the grant appearing meanwhile is not noticed here.
    permissions.facts->screen = true;
    const int readsBefore = permissions.facts->screenReads;
    view->requestButton(screen)->click();
    EXPECT_EQ(permissions.facts->screenReads, readsBefore);
    // The fact is already true, but the manager still answers from its last read.
    EXPECT_FALSE(permissions->screenRecordingGranted());
    EXPECT_EQ(permissions.settingsOpened(), 0);

    // Return presses the primary button: the relaunch.
    QTest::keyClick(view->requestButton(screen), Qt::Key_Return);
    EXPECT_TRUE(permissions.relaunched());
    // The relaunch does not pass through continueRequested, so the counter stays at zero.
    EXPECT_EQ(continued, 0);
}

// Moves a live view through two grants by refreshing the manager, without building a new view in
// between.
TEST_F(PermissionGuideViewTest, AGrantArrivingBringsContinueBoundToReturn) {
    make(Reason::accessibilityForBackground, true);
    permissions.facts->screen = true;
    permissions->refresh();
    ASSERT_NE(view->fallbackButton(), nullptr);
    // The screen grant has arrived but accessibility has neither been granted nor requested, so
    // there is no primary button and Return must do nothing.
    EXPECT_EQ(view->primaryButton(), nullptr);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(continued, 0);

    permissions.facts->accessibility = true;
    permissions->refresh();
    settle();
    EXPECT_EQ(view->requestButton(assistive), nullptr);
    ASSERT_NE(view->primaryButton(), nullptr);
    EXPECT_EQ(view->primaryButton()->text(), QStringLiteral("继续截图"));
    // Key_Enter with the keypad modifier is the numeric keypad's key, distinct in Qt from
    // Key_Return, so both need to trigger the primary button.
    QTest::keyClick(view.get(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(continued, 1);

    // The fallback stays usable after the grant, next to the continue button.
    view->fallbackButton()->click();
    EXPECT_EQ(fellBack, 1);
}

// The grant never arrives here, so each press opens the settings, while the request is made on the
// first press only: one request and one opening, then still one request and two openings.
TEST_F(PermissionGuideViewTest, AccessibilityAsksOnceThenOnlyOpensTheSettings) {
    permissions.facts->screen = true;
    // Refreshing before make() gives the view a manager that already knows of the screen grant,
    // leaving accessibility as the one thing to ask for.
    permissions->refresh();
    make(Reason::accessibilityForBackground, false);
    view->requestButton(assistive)->click();
    settle();
    EXPECT_EQ(permissions.facts->accessibilityRequests, 1);
    EXPECT_EQ(permissions.settingsOpened(), 1);
    ASSERT_NE(view->requestButton(assistive), nullptr);
    EXPECT_EQ(view->requestButton(assistive)->text(), open);
    view->requestButton(assistive)->click();
    EXPECT_EQ(permissions.facts->accessibilityRequests, 1);
    EXPECT_EQ(permissions.settingsOpened(), 2);
}

TEST_F(PermissionGuideViewTest, EscapeCancelsFromAnywhereInTheGuide) {
    make(Reason::accessibilityForScrolling, true);
    // A fallback was offered to the view, but the scrolling reason suppresses it.
    EXPECT_EQ(view->fallbackButton(), nullptr);
    // The key is sent to a button inside the guide rather than to the guide itself, so this fails
    // if Escape works only when the view has the focus.
    QTest::keyClick(view->requestButton(assistive), Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(continued, 0);
}

// Unlike the test where asking changes nothing, the fake session grants accessibility as a result
// of the request. The press then has no need of the settings, and the view goes straight to the
// continue button.
TEST_F(PermissionGuideViewTest, AccessibilityRequestTurnsAssistiveTechnologiesOn) {
    permissions.facts->screen = true;
    permissions.facts->accessibilityAfterRequest = true;
    permissions->refresh();
    make(Reason::accessibilityForScrolling, false);
    view->requestButton(assistive)->click();
    settle();
    EXPECT_EQ(permissions.facts->accessibilityRequests, 1);
    EXPECT_TRUE(permissions->accessibilityGranted());
    EXPECT_EQ(permissions.settingsOpened(), 0);
    ASSERT_NE(view->primaryButton(), nullptr);
    EXPECT_EQ(view->primaryButton()->text(), QStringLiteral("继续截图"));
}

}  // namespace
}  // namespace klipta
