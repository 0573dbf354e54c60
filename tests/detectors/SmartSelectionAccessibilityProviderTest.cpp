/*
 * Tests accessibility-based smart selection in two halves. The first tests feed
 * AccessibilityProvider a fixed list of elements through FixedReader and check which ones become
 * candidates, with which corners and viewport mark, against a drawn display. The SystemReaderTest
 * tests run AtSpiAccessibilityReader over a fake tree and a fake screen, which SetUp makes agree
 * on window 7 of process 300. Tests there alter the tree or the screen after SetUp and then call
 * read(), because the reader returns nothing for a window that the two describe differently. The
 * last test checks the mapping of role names by itself.
 */
#include <thread>

#include <gtest/gtest.h>

#include "detectors/DetectorTestImages.h"
#include "platform/FakeAccessibilityTree.h"
#include "platform/FakeScreenService.h"
#include "smartselection/accessibility/AccessibilityProvider.h"
#include "smartselection/accessibility/AtSpiAccessibilityReader.h"
#include "smartselection/interface/Deadline.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// Spans x 100 to 700 and y 100 to 500; the frames in the tests below are chosen against these
// edges.
const QRectF kWindow(100, 100, 600, 400);
const QColor kButton(60, 90, 200);

// Answers with fixed elements and records the windows it was asked for.
class FixedReader : public smartselection::AccessibilityReading {
public:
    QList<smartselection::AccessibilityElement> answer;
    // Blocks until stopped instead of answering.
    bool hangs = false;
    // Mutable because elements() is const but still has to record each call.
    mutable std::vector<smartselection::Window> asked;

    // The window is recorded before anything can throw, so a stopped read still counts as asked.
    // With `hangs` set, the loop ends only through `stop`, and throwIfStopped then turns the stop
    // into an exception instead of an answer.
    QList<smartselection::AccessibilityElement> elements(const smartselection::Window& window,
                                                         Cancellation stop) const override {
        asked.push_back(window);
        while (hangs && !stop.isCancelled()) {
            std::this_thread::yield();
        }
        smartselection::throwIfStopped(stop);
        return answer;
    }
};

// A white 800 × 600 display with a rounded 40 × 40 button at (200, 200) and
// a rounded 100 × 50 one at (400, 300), both of radius 6.
FrozenDisplaySnapshot display() {
    QImage image = testimages::canvas(800, 600);
    testimages::roundedPanel(image, QRectF(200, 200, 40, 40), 6, kButton);
    testimages::roundedPanel(image, QRectF(400, 300, 100, 50), 6, kButton);
    // The image is 800 × 600 pixels for a display of 800 × 600 points, so the points in the tests
    // are also pixel positions.
    return testimages::snapshotOf(image, QRectF(0, 0, 800, 600), 1);
}

// Scope and window are the same rectangle by default. A test that wants only the window's edges to
// decide has to pass a larger scope.
smartselection::Request requestFor(const QRectF& scope = kWindow) {
    smartselection::Request request;
    request.snapshots = {display()};
    request.scope = scope;
    request.windows = {{7, 300, kWindow}};
    request.accessibilityEnabled = true;
    return request;
}

// Uses a new reader and provider for each call, without cancellation, so nothing carries over
// between cases. `fitting` is the time allowed for measuring corners.
QList<smartselection::Candidate> run(const QList<smartselection::AccessibilityElement>& elements,
                                     const smartselection::Request& request = requestFor(),
                                     std::chrono::milliseconds fitting = 120ms) {
    auto reader = std::make_shared<FixedReader>();
    reader->answer = elements;
    return smartselection::AccessibilityProvider(reader, fitting).candidates(request, {});
}

// Compares with default-constructed corners, which is also what an element that was not measured
// carries.
bool isSquare(const smartselection::Corners& c) {
    return c == smartselection::Corners{};
}

TEST(SmartSelectionAccessibilityProviderTest, ReadsOnlyTheFirstWindowAndOnlyWhenSwitchedOn) {
    auto reader = std::make_shared<FixedReader>();
    reader->answer = {{QRectF(150, 150, 100, 60), QStringLiteral("AXGroup")}};
    smartselection::AccessibilityProvider provider(reader, 120ms);

    smartselection::Request off = requestFor();
    off.accessibilityEnabled = false;
    EXPECT_TRUE(provider.candidates(off, {}).isEmpty());
    smartselection::Request none = requestFor();
    none.windows.clear();
    EXPECT_TRUE(provider.candidates(none, {}).isEmpty());
    // Checked after both calls: with the switch off or with no window, the reader must not be
    // called at all, not merely have its answer dropped.
    EXPECT_TRUE(reader->asked.empty());

    smartselection::Request two = requestFor();
    // The second window would show up in `asked` if the provider went past the first one.
    two.windows.push_back({8, 301, QRectF(0, 0, 50, 50)});
    const auto found = provider.candidates(two, {});
    ASSERT_EQ(found.size(), 1);
    ASSERT_EQ(reader->asked.size(), 1u);
    EXPECT_EQ(reader->asked.front().windowID, 7u);
    EXPECT_EQ(found[0].rect, QRectF(150, 150, 100, 60));
    EXPECT_EQ(found[0].confidence, 0.75);
    EXPECT_EQ(found[0].source, smartselection::Candidate::Source::accessibility);
    EXPECT_FALSE(found[0].nativeWindow);
    EXPECT_FALSE(found[0].isContentViewport);
}

TEST(SmartSelectionAccessibilityProviderTest, KeepsSupportedElementsInsideTheScopeAndWindow) {
    struct Case {
        const char* name;
        smartselection::AccessibilityElement element;
        bool kept;
        QRectF scope = kWindow;
    };
    const QString group = QStringLiteral("AXGroup");
    const QString button = QStringLiteral("AXButton");
    // Each case sits close to one limit. A plain group 48 wide stays and one 47.5 wide goes, while
    // a 40 × 40 button stays only where rounded corners are drawn: display() paints one at (200,
    // 200) and nothing at (300, 200). The cases about the window's edges widen the scope to the
    // whole display, so the scope cannot be what rejects them. The window itself is matched
    // loosely: every edge of its frame is 0.5 points off kWindow.
    const Case cases[] = {
        {"a plain group of 48 × 28", {{150, 150, 48, 28}, group}, true},
        {"a plain group a little narrower", {{150, 150, 47.5, 28}, group}, false},
        {"a role that is never offered",
         {{150, 150, 100, 60}, QStringLiteral("AXStaticText")},
         false},
        {"a rounded button of 40 × 40", {{200, 200, 40, 40}, button}, true},
        {"a square button of 40 × 40", {{300, 200, 40, 40}, button}, false},
        {"narrower than 24 points", {{150, 150, 23.9, 40}, group}, false},
        {"the window itself", {{100.5, 99.5, 600, 401}, group}, false, {0, 0, 800, 600}},
        {"partly outside the scope", {{120, 120, 100, 60}, group}, false, {150, 110, 500, 300}},
        {"1 point out of the window", {{99, 150, 100, 60}, group}, true, {0, 0, 800, 600}},
        {"1.5 points out of the window", {{98.5, 150, 100, 60}, group}, false, {0, 0, 800, 600}},
    };
    for (const Case& c : cases) {
        const auto found = run({c.element}, requestFor(c.scope));
        EXPECT_EQ(found.size(), c.kept ? 1 : 0) << c.name;
    }

    // An element on no display has nothing to be measured on.
    smartselection::Request elsewhere = requestFor(QRectF(0, 0, 2000, 2000));
    // The window grows along with the scope, so the element at (900, 700) passes both and fails
    // only for lying beyond the 800 × 600 display.
    elsewhere.windows = {{7, 300, QRectF(0, 0, 2000, 2000)}};
    EXPECT_TRUE(run({{{900, 700, 100, 60}, group}}, elsewhere).isEmpty());
}

TEST(SmartSelectionAccessibilityProviderTest, MeasuresCornersOnlyWhileTheFittingBudgetLasts) {
    // The scroll area shares its top edge and both upper corners with the rounded 100 × 50 button.
    // Measuring it would find those rounded corners, so square ones show that it was skipped.
    const QList<smartselection::AccessibilityElement> elements{
        {{200, 200, 40, 40}, QStringLiteral("AXButton")},
        {{400, 300, 100, 50}, QStringLiteral("AXButton")},
        {{400, 300, 100, 150}, QStringLiteral("AXScrollArea")},
    };
    const auto measured = run(elements);
    ASSERT_EQ(measured.size(), 3);
    EXPECT_NEAR(measured[0].corners.topLeft, 6, 1);
    EXPECT_NEAR(measured[1].corners.bottomRight, 6, 1);
    // Structural containers are never measured, whatever is drawn there.
    EXPECT_TRUE(isSquare(measured[2].corners));

    // With no time to measure, the 40 × 40 button cannot be shown to be rounded and is dropped.
    // The 100 × 50 button is large enough to stay without that and keeps square corners.
    const auto unmeasured = run(elements, requestFor(), 0ms);
    ASSERT_EQ(unmeasured.size(), 2);
    EXPECT_EQ(unmeasured[0].rect, QRectF(400, 300, 100, 50));
    EXPECT_TRUE(isSquare(unmeasured[0].corners));
}

TEST(SmartSelectionAccessibilityProviderTest, ADuplicateMarksTheFirstAsAViewportWhenItScrolls) {
    const smartselection::AccessibilityElement group{{150, 150, 200, 100},
                                                     QStringLiteral("AXGroup")};
    // Differs from `group` by 0.5 and 0.8 in position and by 0.8 and 0.5 in size, which still
    // counts as the same place, although the right edges are 1.3 points apart (351.3 against 350).
    const smartselection::AccessibilityElement scroll{{150.5, 149.2, 200.8, 100.5},
                                                      QStringLiteral("AXScrollArea")};
    const smartselection::AccessibilityElement other{{150, 260, 200, 100},
                                                     QStringLiteral("AXGroup")};

    // `other` stands between the two duplicates, so the match must be sought among all earlier
    // candidates and not just the previous one. The first keeps its place and frame and takes over
    // only the viewport mark.
    const auto groupFirst = run({group, other, scroll});
    ASSERT_EQ(groupFirst.size(), 2);
    EXPECT_EQ(groupFirst[0].rect, group.frame);
    EXPECT_TRUE(groupFirst[0].isContentViewport);
    EXPECT_FALSE(groupFirst[1].isContentViewport);

    const auto scrollFirst = run({scroll, group});
    ASSERT_EQ(scrollFirst.size(), 1);
    EXPECT_EQ(scrollFirst[0].rect, scroll.frame);
    EXPECT_TRUE(scrollFirst[0].isContentViewport);

    // Two plain duplicates stay plain.
    const auto plain = run({group, {group.frame.adjusted(1, 0, 0, 0), QStringLiteral("AXCell")}});
    // The second frame starts at 151 and is 199 wide, so a full point of difference still makes a
    // duplicate.
    ASSERT_EQ(plain.size(), 1);
    EXPECT_FALSE(plain[0].isContentViewport);
}

TEST(SmartSelectionAccessibilityProviderTest, AReadThatOverrunsItsBudgetOrIsCancelledFails) {
    auto reader = std::make_shared<FixedReader>();
    reader->hangs = true;
    smartselection::AccessibilityProvider provider(reader, 120ms);
    // The caller passes no cancellation here, so the hanging reader returns only because the
    // provider hands it a stop that runs out by itself. Without one this test would never end.
    EXPECT_THROW(provider.candidates(requestFor(), {}), smartselection::Deadline::Exceeded);

    CancellationToken cancelled;
    cancelled.cancel();
    // The reader would still hang, but a stop that comes from the caller must surface as Cancelled
    // and not as an overrun budget.
    EXPECT_THROW(provider.candidates(requestFor(), cancelled), smartselection::Cancelled);
}

// A window of process 300 on screen, decorated: its content starts 20
// points below its frame, and that is where the application reports its
// window. Its tree has a toolbar with two buttons, a scroll area holding a
// list, a label (never expanded) over a button, and a multi-line text.
class SystemReaderTest : public ::testing::Test {
public:
    using Node = FakeAccessibilityTree::Node;

    // Also called by hand in ReadsNothingOfAWindowItCannotConfirm, so it must build everything
    // from `tree` and `screen` as they are at that moment and overwrite the handles of an earlier
    // run.
    void SetUp() override {
        CapturableWindow shown;
        shown.windowID = 7;
        shown.ownerPID = 300;
        shown.frame = kWindow;
        screen->addWindow(shown, Qt::white);
        screen->setContentFrame(7, content);

        // Children are added before their parents, since a node takes the handles of its children
        // when it is built.
        const auto b1 = element("push button", {110, 130, 60, 30});
        const auto b2 = element("toggle button", {180, 130, 60, 30});
        toolbar = element("tool bar", {100, 120, 600, 40}, {b1, b2});
        const auto list = element("list box", {110, 170, 200, 300});
        const auto scroll = element("scroll pane", {100, 170, 300, 320}, {list});
        labelChild = element("push button", {420, 200, 60, 30});
        const auto label = element("label", {410, 190, 100, 50}, {labelChild});
        const auto text = element("text", {420, 300, 200, 100}, {}, true);
        // A plain top-level widget reports its window as a filler.
        root = element("filler", content, {toolbar, scroll, label, text});
        tree->setWindows(300, {root});
    }

    // Adds a node to the tree and returns its handle. The node is not part of any window until a
    // parent lists it or setWindows() names it.
    AccessibilityElement element(const char* role, const QRectF& frame,
                                 QList<AccessibilityElement> children = {},
                                 bool multiLine = false) {
        Node node;
        node.info.role = QString::fromLatin1(role);
        node.info.frame = frame;
        node.info.multiLine = multiLine;
        node.children = std::move(children);
        return tree->add(node);
    }

    // Builds a reader for each call, so it sees the current `tree` and `screen` even after a test
    // has replaced them. The reader takes its time from the tree, which lets setReadCost() use up
    // the deadline without real waiting.
    QList<smartselection::AccessibilityElement> read(Cancellation stop = {}) {
        const smartselection::AtSpiAccessibilityReader reader(tree, screen, 0.015f,
                                                              [t = tree] { return t->now(); });
        return reader.elements(window, stop);
    }

    static QStringList roles(const QList<smartselection::AccessibilityElement>& elements) {
        QStringList out;
        for (const auto& e : elements) {
            out << e.role;
        }
        return out;
    }

    const smartselection::Window window{7, 300, kWindow};
    // Has the bottom edge of kWindow, at 500, but starts at 120 instead of 100.
    const QRectF content{100, 120, 600, 380};
    // Held by shared pointers because the reader shares them and one test swaps in new ones for
    // each case.
    std::shared_ptr<FakeAccessibilityTree> tree = std::make_shared<FakeAccessibilityTree>();
    std::shared_ptr<FakeScreenService> screen = std::make_shared<FakeScreenService>();
    AccessibilityElement root;
    AccessibilityElement toolbar;
    // Kept so that a test can ask whether this element was ever read.
    AccessibilityElement labelChild;
};

TEST_F(SystemReaderTest, WalksTheApplicationsWindowBreadthFirst) {
    const auto found = read();
    // The window's own children come first: toolbar, scroll area and text, with the label left
    // out. The toolbar's two buttons and the scroll area's list follow as the next level. The root
    // is not in the result.
    EXPECT_EQ(roles(found), QStringList({"AXToolbar", "AXScrollArea", "AXTextArea", "AXButton",
                                         "AXButton", "AXList"}));
    EXPECT_EQ(found.first().frame, QRectF(100, 120, 600, 40));
    EXPECT_EQ(found.last().frame, QRectF(110, 170, 200, 300));
    // Text is never expanded: what is below a label is not even read.
    EXPECT_FALSE(tree->readElements().contains(labelChild));
}

TEST_F(SystemReaderTest, LeavesOutHiddenTinyAndOutsideElementsWithTheirSubtrees) {
    const auto inside = element("push button", {130, 140, 40, 30});
    Node hidden;
    hidden.info.hidden = true;
    hidden.info.role = QStringLiteral("panel");
    hidden.info.frame = QRectF(120, 130, 200, 100);
    hidden.children = {inside};
    // Only 10 points wide but 100 tall, and it is recorded and expanded, whereas the 19 × 19 panel
    // below is not: one short side alone does not drop an element.
    const auto thin =
        element("panel", {600, 200, 10, 100}, {element("push button", {600, 200, 30, 30})});
    // The button inside is 30 × 30 and would pass by itself, so its absence shows that the whole
    // subtree was cut.
    const auto tiny =
        element("panel", {600, 400, 19, 19}, {element("push button", {600, 400, 30, 30})});
    // Starts at x 800, past the window's right edge at 700.
    const auto outside =
        element("panel", {800, 120, 100, 100}, {element("push button", {800, 120, 30, 30})});
    // Unreadable: neither recorded nor hidden, and expanded.
    Node unreadable;
    unreadable.children = {element("push button", {300, 450, 50, 30})};
    tree->setChildren(root, {tree->add(hidden), thin, tiny, outside, tree->add(unreadable)});

    const auto found = read();
    // The group is the thin panel. Its button precedes the unreadable node's button because the
    // panel comes earlier among the root's children.
    EXPECT_EQ(roles(found), QStringList({"AXGroup", "AXButton", "AXButton"}));
    EXPECT_EQ(found[0].frame, QRectF(600, 200, 10, 100));
    EXPECT_EQ(found[1].frame, QRectF(600, 200, 30, 30));
    EXPECT_EQ(found[2].frame, QRectF(300, 450, 50, 30));
    // A hidden element's children must not even be requested, which the result alone would not
    // show.
    EXPECT_FALSE(tree->readElements().contains(inside));
}

TEST_F(SystemReaderTest, ReadsNothingOfAWindowItCannotConfirm) {
    struct Case {
        const char* name;
        // Runs after SetUp on the fixture itself. The fixture's members are public because these
        // functions reach them through a SystemReaderTest reference, which protected access would
        // not allow from a test's derived class.
        std::function<void(SystemReaderTest&)> arrange;
        // Whether the reader gets as far as asking for the application's windows. It must reject
        // whatever the screen or the permission already rules out before it does so.
        bool treeAsked;
    };
    const Case cases[] = {
        {"accessibility not granted", [](auto& t) { t.tree->setTrusted(false); }, false},
        {"a window of this program", [](auto& t) { t.screen->setOwnProcessID(300); }, false},
        {"closed", [](auto& t) { t.screen->removeWindow(7); }, false},
        {"moved by more than half a point",
         [](auto& t) { t.screen->moveWindow(7, kWindow.translated(0.6, 0)); }, false},
        {"now of another process",
         [](auto& t) {
             // Same number and same frame as before, so only the owning process can give the
             // change away.
             CapturableWindow other;
             other.windowID = 7;
             other.ownerPID = 301;
             other.frame = kWindow;
             t.screen->removeWindow(7);
             t.screen->addWindow(other, Qt::white);
         },
         false},
        {"the application reports its window with the decorations",
         [](auto& t) {
             Node node;
             // Its top is at 100 while the content starts at 120, so this frame does not match
             // where the content is.
             node.info.frame = kWindow;
             node.children = {t.toolbar};
             t.tree->setWindows(300, {t.tree->add(node)});
         },
         true},
        {"two application windows where the content is",
         [](auto& t) {
             Node node;
             // Moves the frame by one point and keeps its size. That is near enough to match as
             // well as the root does, and with two matches the reader must not choose.
             node.info.frame = t.content.adjusted(1, 1, 1, 1);
             t.tree->setWindows(300, {t.root, t.tree->add(node)});
         },
         true},
    };
    for (const Case& c : cases) {
        // Each case needs an untouched tree and screen, or the changes of the previous one would
        // remain. SetUp must follow the replacement, as it fills whatever these pointers hold.
        tree = std::make_shared<FakeAccessibilityTree>();
        screen = std::make_shared<FakeScreenService>();
        SetUp();
        c.arrange(*this);
        EXPECT_TRUE(read().isEmpty()) << c.name;
        EXPECT_EQ(tree->windowRequests() > 0, c.treeAsked) << c.name;
        // Holds for the last two cases too: the windows are asked for, but no element is read
        // before one window is settled on.
        EXPECT_TRUE(tree->readElements().isEmpty()) << c.name;
    }
}

TEST_F(SystemReaderTest, AWindowThatChangesDuringTheWalkGivesNothing) {
    // The window moves at the third request, when the walk is already under way.
    tree->setBeforeRequest([this](int n) {
        if (n == 3) {
            screen->moveWindow(7, kWindow.translated(5, 0));
        }
    });
    EXPECT_TRUE(read().isEmpty());
    // Elements had been read by then, so the empty result means they were thrown away: their
    // frames no longer fit the moved window.
    EXPECT_FALSE(tree->readElements().isEmpty());
}

TEST_F(SystemReaderTest, StopsAtTheDeadlineWithWhatItRecorded) {
    QList<AccessibilityElement> buttons;
    for (int i = 0; i < 200; ++i) {
        // Ten buttons to a row, each with its own position, so that the last frame found tells
        // which button was reached. Starting from 110.0 and 130.0 makes the sums doubles; plain
        // int sums would be a narrowing error inside the braces.
        buttons << element("push button", {110.0 + i % 10 * 50, 130.0 + i / 10 * 15, 40, 24});
    }
    tree->setChildren(root, buttons);
    tree->setReadCost(1ms);
    const auto found = read();
    // The window took the first millisecond; each button one more.
    ASSERT_EQ(found.size(), 159);
    // The 159th button has i = 158, which is column 8 of row 15, at (510, 355).
    EXPECT_EQ(found.last().frame, QRectF(110 + 8 * 50, 130 + 15 * 15, 40, 24));
}

TEST_F(SystemReaderTest, ReadsAtMost384ElementsAndExpandsDownToDepth15) {
    // All 500 share one frame and still count separately, so a repeat is recognised by the element
    // and not by its position.
    QList<AccessibilityElement> many;
    for (int i = 0; i < 500; ++i) {
        many << element("push button", {110, 130, 40, 30});
    }
    // Room for 383 entries below the window, three of them repeats.
    tree->setChildren(root, many.mid(0, 3) + many);
    // The 383 places go to the three leading entries and the first 380 of `many`. Three of those
    // are the same elements again, which leaves 380 results: a repeat uses up a place but is not
    // read twice.
    EXPECT_EQ(read().size(), 380);
    // The 380 buttons and the window.
    EXPECT_EQ(tree->readElements().size(), 381);

    AccessibilityElement deepest = element("panel", {110, 130, 100, 100});
    // Wraps the first panel 19 times, giving 20 nested panels. The outermost ends up in `deepest`
    // and becomes depth 1 below the root.
    for (int depth = 19; depth > 0; --depth) {
        deepest = element("panel", {110, 130, 100, 100}, {deepest});
    }
    tree->setChildren(root, {deepest});
    // Depths 1 to 16 are read; the panel at 16 is not expanded.
    EXPECT_EQ(read().size(), 16);
}

// Unlike a deadline, which keeps what was recorded so far, a cancellation during the walk must
// throw and give no partial result.
TEST_F(SystemReaderTest, ACancelledWalkFails) {
    CancellationToken stop;
    tree->setBeforeRequest([&stop](int n) {
        if (n == 3) {
            stop.cancel();
        }
    });
    EXPECT_THROW(read(stop), smartselection::Cancelled);
}

TEST(SmartSelectionAtSpiAccessibilityReaderTest, MapsTheBusRolesOntoTheCandidateRoles) {
    using Reader = smartselection::AtSpiAccessibilityReader;
    // The same bus role gives two results, depending on the multi-line flag.
    EXPECT_EQ(Reader::role(QStringLiteral("text"), true), QStringLiteral("AXTextArea"));
    EXPECT_EQ(Reader::role(QStringLiteral("text"), false), QStringLiteral("AXTextField"));
    EXPECT_EQ(Reader::role(QStringLiteral("page tab list"), false), QStringLiteral("AXTabGroup"));
    // A role without a counterpart gives no value, so callers must check before using it.
    EXPECT_EQ(Reader::role(QStringLiteral("frame"), false), std::nullopt);
    // Every role a mapped container or control gets can become a candidate
    // or is one of the never-expanded controls.
    for (const char* bus :
         {"panel", "scroll pane", "split pane", "list", "table", "tree", "push button", "entry",
          "image", "tool bar", "table row", "table cell", "document web", "dialog"}) {
        const auto role = Reader::role(QString::fromLatin1(bus), false);
        // Must be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(role) << bus;
        EXPECT_TRUE(smartselection::AccessibilityElement::supportedRoles().contains(*role)) << bus;
    }
}

}  // namespace
}  // namespace klipta
