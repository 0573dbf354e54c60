#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegion>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/X11ScreenService.h"
#include "platform/XcbConnection.h"
#include "support/TerminalWindow.h"

namespace klipta {
namespace {

// A window painted with solid rectangles, so that every pixel is known.
class PaintedWidget : public QWidget {
public:
    explicit PaintedWidget(std::vector<std::pair<QRect, QColor>> parts, bool frameless = true)
        : parts_(std::move(parts)) {
        setWindowFlag(Qt::FramelessWindowHint, frameless);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (const auto& [rect, colour] : parts_) {
            painter.fillRect(rect, colour);
        }
    }

private:
    std::vector<std::pair<QRect, QColor>> parts_;
};

std::unique_ptr<PaintedWidget> solidWindow(const QRect& geometry, const QColor& colour,
                                           bool frameless = true) {
    auto widget = std::make_unique<PaintedWidget>(
        std::vector<std::pair<QRect, QColor>>{{QRect(QPoint(0, 0), geometry.size()), colour}},
        frameless);
    widget->setGeometry(geometry);
    return widget;
}

std::optional<CapturableWindow> find(const QList<CapturableWindow>& windows, std::uint32_t id);

using test::onScreen;

// Shows `widget` on top and waits until a capture can find and read it: the
// window manager lists it on screen (exposed comes first where the manager
// is slow, or not yet running) and the screen shows what it painted.
bool showAndWait(QWidget& widget) {
    widget.show();
    widget.raise();
    if (!QTest::qWaitForWindowExposed(&widget)) {
        return false;
    }
    auto screen = X11ScreenService::open();
    const auto id = static_cast<std::uint32_t>(widget.winId());
    const QImage painted = widget.grab().toImage();
    return QTest::qWaitFor(
        [&] {
            const std::optional<QRectF> content = screen->contentFrame(id);
            if (!content || !find(screen->onScreenWindows(), id)) {
                return false;
            }
            const QImage shown = onScreen(*screen, *content);
            return shown == painted.convertToFormat(shown.format());
        },
        10000);
}

std::vector<std::uint32_t> ids(const QList<CapturableWindow>& windows) {
    std::vector<std::uint32_t> out;
    for (const auto& w : windows) {
        out.push_back(w.windowID);
    }
    return out;
}

std::optional<CapturableWindow> find(const QList<CapturableWindow>& windows, std::uint32_t id) {
    for (const auto& w : windows) {
        if (w.windowID == id) {
            return w;
        }
    }
    return std::nullopt;
}

// A screen service that waits for a window's program as long as it takes:
// a case that needs a repaint then ends when it comes, however loaded the
// machine.
std::unique_ptr<X11ScreenService> patientScreen() {
    X11ScreenService::Options options;
    options.repaintWait = std::chrono::minutes(1);
    return X11ScreenService::open(nullptr, options);
}

// Runs `capture` on a worker, as the application does, while this thread
// keeps handling events: a capture may wait for a window of this process to
// paint again what was covered.
template <typename Capture>
auto offThread(Capture capture) {
    auto result = std::async(std::launch::async, std::move(capture));
    // Bounded by the case's time-out alone: the events handled here may be
    // what the capture waits for.
    while (!QTest::qWaitFor(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000)) {
    }
    return result.get();
}

// The child of the root window that holds `window` (its frame).
xcb_window_t topLevelOf(XcbConnection& x, xcb_window_t window) {
    for (int depth = 0; depth < 8; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr));
        if (!tree || tree->parent == x.root() || tree->parent == XCB_NONE) {
            break;
        }
        window = tree->parent;
    }
    return window;
}

// Whether any client redirects `window` with Composite now: only a
// redirected window has a pixmap of its own to name.
bool isRedirected(XcbConnection& x, xcb_window_t window) {
    xcb_connection_t* c = x.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_composite_name_window_pixmap_checked(c, topLevelOf(x, window), pixmap)));
    if (error) {
        return false;
    }
    xcb_free_pixmap(c, pixmap);
    x.flush();
    return true;
}

// Index of `id` in the list, or -1.
// The shared-memory segments the X server holds for all its clients, as its
// own resource accounting counts them.
int serverSegments(XcbConnection& x) {
    xcb_connection_t* c = x.get();
    static constexpr char kType[] = "ShmSeg";
    // The server names resource types by atoms it makes only when asked.
    XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kType - 1, kType), nullptr));
    if (!atom) {
        return -1;
    }
    XcbReply<xcb_res_query_clients_reply_t> clients(
        xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr));
    if (!clients) {
        return -1;
    }
    int total = 0;
    auto it = xcb_res_query_clients_clients_iterator(clients.get());
    for (; it.rem > 0; xcb_res_client_next(&it)) {
        XcbReply<xcb_res_query_client_resources_reply_t> resources(
            xcb_res_query_client_resources_reply(
                c, xcb_res_query_client_resources(c, it.data->resource_base), nullptr));
        if (!resources) {
            continue;  // the client went away meanwhile
        }
        auto type = xcb_res_query_client_resources_types_iterator(resources.get());
        for (; type.rem > 0; xcb_res_type_next(&type)) {
            if (type.data->resource_type == atom->atom) {
                total += static_cast<int>(type.data->count);
            }
        }
    }
    return total;
}

int position(const QList<CapturableWindow>& windows, std::uint32_t id) {
    const auto list = ids(windows);
    auto it = std::find(list.begin(), list.end(), id);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

class X11ScreenServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = X11ScreenService::open();
        ASSERT_NE(screen_, nullptr) << "no X server";
    }

    std::optional<CapturableWindow> startXterm(const QString& geometry) {
        return xterm_.start(*screen_, geometry);
    }

    std::unique_ptr<X11ScreenService> screen_;
    test::TerminalWindow xterm_;
};

TEST_F(X11ScreenServiceTest, OneMainDisplayCoveringTheRootWindow) {
    const auto displays = screen_->displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_TRUE(displays[0].isMain);
    EXPECT_EQ(displays[0].scale, 1.0);
    EXPECT_EQ(displays[0].frame, QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(screen_->usableFrame(displays[0].displayID), displays[0].frame);
}

TEST_F(X11ScreenServiceTest, UsableFrameLeavesOutADockStrut) {
    // A panel of another client: a plain X window typed as a dock that
    // reserves 30 pixels along the top edge.
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    xcb_connection_t* c = x->get();
    const xcb_window_t dock = xcb_generate_id(c);
    const std::uint32_t values[] = {x->screen()->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, dock, x->root(), 0, 0, 1920, 30, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      values);
    const xcb_atom_t dockType = x->atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, x->atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &dockType);
    const std::uint32_t strut[12] = {0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, x->atom("_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, strut);
    xcb_map_window(c, dock);
    x->flush();

    const auto display = screen_->displays().front();
    QRectF usable;
    (void)QTest::qWaitFor(
        [&] {
            usable = screen_->usableFrame(display.displayID);
            return usable != display.frame;
        },
        3000);
    EXPECT_EQ(usable, QRectF(0, 30, 1920, 1050));
    const auto listed = find(screen_->onScreenWindows(), dock);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->layer, 20);
}

TEST_F(X11ScreenServiceTest, ListsWindowsFrontToBackWithFramesAndOwners) {
    auto back = solidWindow(QRect(100, 100, 300, 200), Qt::red, /*frameless=*/false);
    back->setWindowTitle(QStringLiteral("后面\u202E的窗口"));
    ASSERT_TRUE(showAndWait(*back));
    auto front = solidWindow(QRect(200, 150, 300, 200), Qt::green);
    ASSERT_TRUE(showAndWait(*front));
    const auto term = startXterm(QStringLiteral("40x10+600+400"));
    ASSERT_TRUE(term.has_value()) << "xterm did not show a window";

    QList<CapturableWindow> windows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            windows = screen_->onScreenWindows();
            const int t = position(windows, term->windowID);
            const int f = position(windows, front->winId());
            const int b = position(windows, back->winId());
            return t >= 0 && f > t && b > f;
        },
        5000))
        << "order: xterm, then the newer Qt window, then the older one";

    const auto backInfo = find(windows, back->winId());
    EXPECT_EQ(backInfo->ownerPID, ::getpid());
    EXPECT_TRUE(backInfo->isOwnProcess);
    EXPECT_EQ(backInfo->title, QStringLiteral("后面的窗口")) << "bidi override removed";
    EXPECT_EQ(backInfo->layer, 0);
    EXPECT_DOUBLE_EQ(backInfo->alpha, 1.0);
    // Decorated: the bounds hold the frame the window manager drew around it.
    (void)QTest::qWaitFor([&] { return back->frameGeometry() != back->geometry(); }, 2000);
    EXPECT_EQ(find(screen_->onScreenWindows(), back->winId())->frame,
              QRectF(back->frameGeometry()));
    // Its content is the client window inside the decorations.
    EXPECT_EQ(screen_->contentFrame(back->winId()), QRectF(back->geometry()));
    EXPECT_EQ(find(windows, front->winId())->frame, QRectF(front->geometry()));

    EXPECT_EQ(term->ownerPID, static_cast<std::int32_t>(xterm_.processId()));
    EXPECT_FALSE(term->isOwnProcess);
    EXPECT_EQ(term->ownerName, QStringLiteral("XTerm"));
}

TEST_F(X11ScreenServiceTest, RaisingAWindowChangesTheOrder) {
    auto first = solidWindow(QRect(100, 100, 200, 200), Qt::red);
    ASSERT_TRUE(showAndWait(*first));
    auto second = solidWindow(QRect(150, 150, 200, 200), Qt::blue);
    ASSERT_TRUE(showAndWait(*second));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto w = screen_->onScreenWindows();
            return position(w, second->winId()) < position(w, first->winId());
        },
        3000));

    screen_->raiseWindow(first->winId());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto w = screen_->onScreenWindows();
            return position(w, first->winId()) >= 0 &&
                   position(w, first->winId()) < position(w, second->winId());
        },
        3000));

    screen_->activateWindow(second->winId());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return screen_->activeWindow() == std::optional<std::uint32_t>(second->winId()); },
        3000));
}

TEST_F(X11ScreenServiceTest, ARegionReadsBackExactlyWhatWasDrawn) {
    PaintedWidget widget({{QRect(0, 0, 60, 40), QColor(255, 0, 0)},
                          {QRect(60, 0, 60, 40), QColor(0, 255, 0)},
                          {QRect(0, 40, 60, 40), QColor(0, 0, 255)},
                          {QRect(60, 40, 60, 40), QColor(250, 200, 10)}});
    widget.setGeometry(300, 200, 120, 80);
    ASSERT_TRUE(showAndWait(widget));
    const QRectF rect(widget.mapToGlobal(QPoint(0, 0)), QSizeF(120, 80));
    const auto display = screen_->displays().front();

    for (bool shm : {true, false}) {
        auto service = X11ScreenService::open(nullptr, {.useSharedMemory = shm});
        const QImage image = service->captureRegion(display, rect, 1.0, {});
        ASSERT_EQ(image.size(), QSize(120, 80));
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(service->usesSharedMemory(), shm);
        const QImage expected = widget.grab().toImage().convertToFormat(image.format());
        EXPECT_EQ(image, expected) << (shm ? "shared memory" : "plain GetImage");
    }
}

// Pictures read through shared memory are handed out over reused segments:
// a picture still held must never be overwritten by a later read, from this
// thread or from several at once, and may outlive the service.
TEST_F(X11ScreenServiceTest, HeldPicturesKeepTheirPixelsWhileLaterCapturesReuseMemory) {
    auto service = X11ScreenService::open(nullptr, {.useSharedMemory = true});
    ASSERT_TRUE(service->usesSharedMemory());
    const auto display = screen_->displays().front();
    const QRect geometry(400, 300, 160, 90);
    const QRectF rect = QRectF(geometry);

    // More colours than the pool keeps idle segments, each picture held.
    const std::vector<QColor> colours = {Qt::red,  Qt::green,   Qt::blue,          Qt::yellow,
                                         Qt::cyan, Qt::magenta, QColor(90, 60, 30)};
    std::vector<std::unique_ptr<PaintedWidget>> windows;
    std::vector<QImage> held;
    for (const QColor& colour : colours) {
        windows.push_back(solidWindow(geometry, colour));
        ASSERT_TRUE(showAndWait(*windows.back()));
        held.push_back(service->captureRegion(display, rect, 1.0, {}));
    }
    for (std::size_t i = 0; i < colours.size(); ++i) {
        ASSERT_EQ(held[i].size(), geometry.size());
        for (const QPoint p : {QPoint(0, 0), QPoint(80, 45), QPoint(159, 89)}) {
            EXPECT_EQ(held[i].pixelColor(p), colours[i]) << "picture " << i << " at " << p.x();
        }
    }

    // Several threads at once, as when every display is frozen together;
    // the earlier pictures are still held and must not change.
    std::vector<QImage> concurrent(4);
    {
        std::vector<std::thread> threads;
        for (QImage& out : concurrent) {
            threads.emplace_back(
                [&, target = &out] { *target = service->captureRegion(display, rect, 1.0, {}); });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    for (const QImage& image : concurrent) {
        EXPECT_EQ(image.pixelColor(80, 45), colours.back());
        EXPECT_EQ(image, held.back());
    }
    EXPECT_EQ(held.front().pixelColor(80, 45), colours.front());

    // A picture outlives the service that read it, and stays writable.
    QImage survivor = service->captureRegion(display, rect, 1.0, {});
    held.clear();
    concurrent.clear();
    service.reset();
    EXPECT_EQ(survivor.pixelColor(10, 10), colours.back());
    survivor.setPixelColor(10, 10, Qt::white);
    EXPECT_EQ(survivor.pixelColor(10, 10), QColor(Qt::white));
}

// Each segment a read attached is a screen's worth of the X server's memory:
// reads soon after use it again, but once none did for a while the server
// holds it no more, and a later read attaches a fresh one.
TEST_F(X11ScreenServiceTest, TheServerLetsSharedMemoryGoOnceReadsStop) {
    const QRect geometry(400, 300, 160, 90);
    auto window = solidWindow(geometry, QColor(200, 30, 90));
    ASSERT_TRUE(showAndWait(*window));
    const auto display = screen_->displays().front();
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    // Whatever the window's own buffer holds is not counted.
    const int before = serverSegments(*x);
    ASSERT_GE(before, 0) << "no X-Resource extension";
    auto service = X11ScreenService::open(
        nullptr, {.useSharedMemory = true, .idleSegmentLifetime = std::chrono::milliseconds(100)});
    ASSERT_TRUE(service->usesSharedMemory());

    QImage held = service->captureRegion(display, QRectF(geometry), 1.0, {});
    EXPECT_EQ(serverSegments(*x), before + 1) << "while the picture lends it";
    EXPECT_EQ(service->attachedSegments(), 1);
    held = QImage();
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverSegments(*x) == before; }, 10000))
        << serverSegments(*x) - before << " segments still held";
    EXPECT_EQ(service->attachedSegments(), 0);

    const QImage again = service->captureRegion(display, QRectF(geometry), 1.0, {});
    EXPECT_EQ(again.pixelColor(80, 45), QColor(200, 30, 90));
    EXPECT_EQ(serverSegments(*x), before + 1);
}

TEST_F(X11ScreenServiceTest, OwnWindowsAreLeftOutOfAPictureOnRequest) {
    const auto term = startXterm(QStringLiteral("80x24+100+100"));
    ASSERT_TRUE(term.has_value());
    const QRectF area = term->frame.adjusted(20, 40, -20, -20);
    auto own = solidWindow(area.toRect().adjusted(40, 40, -40, -40), Qt::red);
    own->setWindowFlag(Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(showAndWait(*own));
    const auto display = screen_->displays().front();

    const QImage withOwn = screen_->captureRegion(display, area, 1.0, {});
    EXPECT_EQ(withOwn.pixelColor(withOwn.rect().center()), QColor(Qt::red));

    WindowExclusion exclusion;
    exclusion.ownProcess = true;
    const QImage without = screen_->captureRegion(display, area, 1.0, exclusion);
    own->hide();
    // Once the terminal has painted what the window covered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen(*screen_, area) == without; }, 10000))
        << "the picture shows what lies under the own window";
}

// What the cover hides is painted by the window's program (this process's
// event loop, which offThread keeps running): the capture ends when it has
// been, not when some time is up.
TEST_F(X11ScreenServiceTest, AWindowIsCapturedAloneWhileHalfCovered) {
    auto screen = patientScreen();
    ASSERT_NE(screen, nullptr);
    auto covered = solidWindow(QRect(100, 100, 200, 150), QColor(20, 180, 60));
    ASSERT_TRUE(showAndWait(*covered));
    auto cover = solidWindow(QRect(200, 100, 200, 150), QColor(30, 40, 220));
    ASSERT_TRUE(showAndWait(*cover));

    const QImage image =
        offThread([&] { return screen->captureWindow(covered->winId(), 1.0, false); });
    ASSERT_EQ(image.size(), QSize(200, 150));
    for (const QPoint p : {QPoint(5, 5), QPoint(150, 75), QPoint(195, 145)}) {
        EXPECT_EQ(image.pixelColor(p), QColor(20, 180, 60)) << p.x() << "," << p.y();
    }
    EXPECT_THROW(screen_->captureWindow(0x7fffff0, 1.0, false), ScreenError);
}

// A window of its own client on a connection of its own, painted in one
// colour only when asked. Without a `background` (as toolkits make them) the
// server leaves what lay on screen where the window is exposed; with one it
// fills it with that at once.
class RawWindow {
public:
    RawWindow(XcbConnection& x, const QRect& geometry, std::uint32_t pixel,
              std::optional<std::uint32_t> background = std::nullopt)
        : x_(x),
          window_(xcb_generate_id(x.get())),
          gc_(xcb_generate_id(x.get())),
          size_(geometry.size()) {
        xcb_connection_t* c = x.get();
        const std::uint32_t values[] = {background.value_or(XCB_BACK_PIXMAP_NONE), 1,
                                        XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(
            c, XCB_COPY_FROM_PARENT, window_, x.root(), static_cast<std::int16_t>(geometry.x()),
            static_cast<std::int16_t>(geometry.y()), static_cast<std::uint16_t>(geometry.width()),
            static_cast<std::uint16_t>(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT,
            (background ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP) | XCB_CW_OVERRIDE_REDIRECT |
                XCB_CW_EVENT_MASK,
            values);
        xcb_create_gc(c, gc_, window_, XCB_GC_FOREGROUND, &pixel);
    }
    ~RawWindow() {
        xcb_free_gc(x_.get(), gc_);
        xcb_destroy_window(x_.get(), window_);
        sync();
    }
    RawWindow(const RawWindow&) = delete;
    RawWindow& operator=(const RawWindow&) = delete;

    std::uint32_t id() const { return window_; }
    void map() {
        xcb_map_window(x_.get(), window_);
        sync();
    }
    void unmap() {
        xcb_unmap_window(x_.get(), window_);
        sync();
    }
    void paint() {
        const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(size_.width()),
                                  static_cast<std::uint16_t>(size_.height())};
        xcb_poly_fill_rectangle(x_.get(), window_, gc_, 1, &all);
        sync();
    }
    // Once the server has handled every request so far; the events they
    // caused are queued by then.
    void sync() {
        xcb_connection_t* c = x_.get();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

private:
    XcbConnection& x_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
    QSize size_;
};

// The whole screen as it shows now, read plainly.
QImage wholeScreen(ScreenService& screen) {
    const CapturableDisplay display = screen.displays().front();
    return screen.captureRegion(display, display.frame, 1.0, {});
}

// A window that another one covers (this process's overlay, kept up while a
// picked window is captured) is read from its own client's paint, which the
// redirection asks for: the window has no background, so until its client
// answers, its pixels there are the cover's. The capture waits for that
// answer however late it comes, and the screen keeps showing the cover.
TEST_F(X11ScreenServiceTest, ACoveredWindowIsCapturedAsItsClientPaintsIt) {
    auto screen = patientScreen();
    ASSERT_NE(screen, nullptr);
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    const QRect geometry(120, 110, 200, 150);
    RawWindow target(*x, geometry, 0x1edc1e);
    target.map();
    target.paint();
    RawWindow cover(*x, geometry.adjusted(-20, -20, 20, 20), 0x141495);
    cover.map();
    cover.paint();
    ASSERT_EQ(onScreen(*screen, geometry).pixelColor(100, 75), QColor(0x14, 0x14, 0x95));
    const QImage before = wholeScreen(*screen);

    // The client answers only the exposes that come while the capture runs.
    while (XcbReply<xcb_generic_event_t> stale{xcb_poll_for_event(x->get())}) {
    }
    auto capture = std::async(std::launch::async,
                              [&] { return screen->captureWindow(target.id(), 1.0, false); });
    int answered = 0;
    while (capture.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(x->get())}) {
            if ((event->response_type & 0x7F) == XCB_EXPOSE) {
                target.paint();
                ++answered;
            }
        }
    }
    const QImage image = capture.get();
    EXPECT_GT(answered, 0) << "the client was asked to paint";
    ASSERT_EQ(image.size(), geometry.size());
    for (const QPoint p : {QPoint(0, 0), QPoint(100, 75), QPoint(199, 149)}) {
        EXPECT_EQ(image.pixelColor(p), QColor(0x1e, 0xdc, 0x1e)) << p.x() << "," << p.y();
    }
    EXPECT_TRUE(wholeScreen(*screen) == before) << "the screen still shows the cover";
}

// A program that paints nothing (stopped, as a hung or busy one is): what
// the screen shows of its window is the window's picture as it is, and the
// capture leaves the screen as it was. A part another window covers cannot
// be had from it: the capture says so rather than give the window's bare
// background for it.
TEST_F(X11ScreenServiceTest, AStoppedProgramsWindowIsWhatTheScreenShowsOrAnError) {
    struct Case {
        const char* name;
        bool covered;
    };
    for (const Case& c : {Case{"on top", false}, Case{"half covered", true}}) {
        SCOPED_TRACE(c.name);
        test::TerminalWindow terminal(test::TerminalWindow::filled());
        const auto term = terminal.start(*screen_, QStringLiteral("60x20+100+100"));
        ASSERT_TRUE(term.has_value());
        const QRect frame = term->frame.toRect();
        std::unique_ptr<PaintedWidget> cover;
        if (c.covered) {
            cover = solidWindow(
                QRect(frame.center().x(), frame.y() - 20, frame.width(), frame.height() + 40),
                QColor(30, 40, 220));
            cover->setWindowFlag(Qt::WindowStaysOnTopHint);
            ASSERT_TRUE(showAndWait(*cover));
        }
        const QImage shown = onScreen(*screen_, frame);
        terminal.stop();
        const QImage before = wholeScreen(*screen_);

        if (c.covered) {
            try {
                (void)offThread([&] { return screen_->captureWindow(term->windowID, 1.0, true); });
                ADD_FAILURE() << "a capture without what the cover hides";
            } catch (const ScreenError& error) {
                EXPECT_EQ(error.message(),
                          QStringLiteral("目标窗口未能及时重绘，请确认该程序仍在响应后重试。"));
            }
        } else {
            const QImage image =
                offThread([&] { return screen_->captureWindow(term->windowID, 1.0, true); });
            EXPECT_TRUE(image.convertToFormat(shown.format()) == shown)
                << "the window as the screen shows it";
        }
        EXPECT_TRUE(wholeScreen(*screen_) == before) << "the screen is as it was";
        terminal.close();
    }
}

// A window on top is read as the screen shows it, every time: never its
// bare background, however soon its program paints.
TEST_F(X11ScreenServiceTest, AWindowOnTopIsCapturedAsTheScreenShowsItEveryTime) {
    // `answer` runs while each capture does, as the window's program
    // handling its events.
    const auto twentyTimes = [&](std::uint32_t id, const QImage& shown,
                                 const std::function<void()>& answer) {
        for (int i = 0; i < 20; ++i) {
            auto capture = std::async(std::launch::async,
                                      [&] { return screen_->captureWindow(id, 1.0, true); });
            while (capture.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                answer();
            }
            const QImage image = capture.get();
            ASSERT_TRUE(image.convertToFormat(shown.format()) == shown) << "capture " << i;
        }
    };
    {
        SCOPED_TRACE("a terminal");
        test::TerminalWindow terminal(test::TerminalWindow::filled());
        const auto term = terminal.start(*screen_, QStringLiteral("160x50+20+20"));
        ASSERT_TRUE(term.has_value());
        twentyTimes(term->windowID, onScreen(*screen_, term->frame), [] {});
    }
    {
        // It answers an expose 50 ms late, as a busy program does; the
        // server fills its background at once.
        SCOPED_TRACE("a program that takes a moment to paint");
        auto x = XcbConnection::open();
        ASSERT_NE(x, nullptr);
        const QRect geometry(300, 200, 240, 160);
        RawWindow window(*x, geometry, 0x1edc1e, 0xffffff);
        window.map();
        window.paint();
        while (XcbReply<xcb_generic_event_t> stale{xcb_poll_for_event(x->get())}) {
        }
        std::optional<std::chrono::steady_clock::time_point> asked;
        twentyTimes(window.id(), onScreen(*screen_, geometry), [&] {
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(x->get())}) {
                if ((event->response_type & 0x7F) == XCB_EXPOSE && !asked) {
                    asked = std::chrono::steady_clock::now();
                }
            }
            if (asked &&
                std::chrono::steady_clock::now() - *asked > std::chrono::milliseconds(50)) {
                window.paint();
                asked.reset();
            }
        });
    }
}

// The overlay's frozen picture leaves this process's windows out without
// waiting for the programs under them, which may paint nothing at all: what
// one of them covers is what the screen showed there before it opened. Once
// the windows there change, that is no longer what lies under it.
TEST_F(X11ScreenServiceTest, AFrozenPictureShowsWhatLayUnderOwnWindowsBeforeTheyOpened) {
    test::TerminalWindow terminal(test::TerminalWindow::filled());
    const auto term = terminal.start(*screen_, QStringLiteral("60x20+100+100"));
    ASSERT_TRUE(term.has_value());
    const QRect frame = term->frame.toRect();
    const QRect own(frame.x() + 60, frame.y() + 60, 160, 100);
    const QImage underOwn = onScreen(*screen_, own);
    terminal.stop();

    screen_->keepWhatLiesUnder(QRectF(own.adjusted(-30, -30, 30, 30)));
    auto window = solidWindow(own, Qt::red);
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(showAndWait(*window));
    const CapturableDisplay display = screen_->displays().front();
    WindowExclusion exclusion;
    exclusion.ownProcess = true;
    const auto frozen = [&] {
        return offThread([&] { return screen_->freezeDisplay(display, 1.0, exclusion); }).image;
    };
    {
        const FrozenDisplayPicture picture =
            offThread([&] { return screen_->freezeDisplay(display, 1.0, exclusion); });
        EXPECT_TRUE(picture.image.copy(own).convertToFormat(underOwn.format()) == underOwn)
            << "the stopped terminal as it was under the window";
        // Kept on the server like any overlay's picture (Xvfb shares its
        // pixmaps): painted into a window, it has the same pixels there.
        ASSERT_NE(picture.server, nullptr);
        auto x = XcbConnection::open();
        ASSERT_NE(x, nullptr);
        RawWindow cover(*x, QRect(QPoint(0, 0), picture.image.size()), 0);
        cover.map();  // mapped before the picture's connection paints into it
        picture.server->paintInto(cover.id(), QRegion(QRect(QPoint(0, 0), picture.image.size())),
                                  0);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return onScreen(*screen_, own).convertToFormat(underOwn.format()) == underOwn; },
            5000))
            << "the server's picture shows the terminal under the window too";
    }

    // The terminal goes: under the window lies the desktop now.
    terminal.close();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !find(screen_->onScreenWindows(), term->windowID); }, 10000));
    const QImage desktop = frozen().copy(own);
    window->hide();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return onScreen(*screen_, own).convertToFormat(desktop.format()) == desktop; },
        10000))
        << "the picture shows what the screen shows once the window is gone";
}

// The server keeps no pixmap for anyone's window because the application
// runs: windows are redirected for the one capture that reads them, never
// before it and not after it.
TEST_F(X11ScreenServiceTest, NothingStaysRedirectedOutsideACapture) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    auto covered = solidWindow(QRect(100, 100, 200, 150), QColor(20, 180, 60));
    ASSERT_TRUE(showAndWait(*covered));
    auto own = solidWindow(QRect(150, 120, 100, 60), Qt::red);
    ASSERT_TRUE(showAndWait(*own));
    EXPECT_FALSE(isRedirected(*x, covered->winId())) << "idle";

    (void)offThread([&] { return screen_->captureWindow(covered->winId(), 1.0, false); });
    EXPECT_FALSE(isRedirected(*x, covered->winId())) << "after a window capture";

    WindowExclusion exclusion;
    exclusion.windowIDs = {static_cast<std::uint32_t>(own->winId())};
    const auto display = screen_->displays().front();
    const QImage without = offThread([&] {
        return screen_->captureRegion(display, QRectF(100, 100, 200, 150), 1.0, exclusion);
    });
    EXPECT_EQ(without.pixelColor(100, 50), QColor(20, 180, 60)) << "under the left-out window";
    EXPECT_FALSE(isRedirected(*x, covered->winId())) << "after a picture without a window";
    EXPECT_FALSE(isRedirected(*x, own->winId()));
}

// Under a window of this process left out of a picture lies the desktop's
// background, however it was set: a picture without it must show that
// background, not black, also when no program published it as a property.
TEST_F(X11ScreenServiceTest, TheRootBackgroundShowsUnderLeftOutWindows) {
    QTemporaryDir dir;
    // Smaller than the screen, so that the server tiles it from the root's
    // corner.
    QImage picture(97, 61, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            line[x] = qRgb(x * 2, y * 4, (x + y) % 256);
        }
    }
    const QString picturePath = dir.filePath(QStringLiteral("wallpaper.png"));
    ASSERT_TRUE(picture.save(picturePath));

    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
    };
    const Case cases[] = {
        {"a plain colour",
         QStringLiteral("xsetroot"),
         {QStringLiteral("-solid"), QStringLiteral("#3a6b8c")}},
        {"a picture drawn on the root window",
         QStringLiteral("display"),
         {QStringLiteral("-window"), QStringLiteral("root"), picturePath}},
    };
    const auto display = screen_->displays().front();
    const QRectF area(500, 300, 300, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess::execute(
            QStringLiteral("xprop"),
            {QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("_XROOTPMAP_ID")});
        QProcess::execute(QStringLiteral("xprop"),
                          {QStringLiteral("-root"), QStringLiteral("-remove"),
                           QStringLiteral("ESETROOT_PMAP_ID")});
        // `display` answers 1 even when it has drawn the picture.
        ASSERT_GE(QProcess::execute(c.program, c.arguments), 0);
        const QImage bare = screen_->captureRegion(display, area, 1.0, {});

        auto own = solidWindow(area.toRect().adjusted(50, 50, -50, -50), Qt::red);
        ASSERT_TRUE(showAndWait(*own));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QImage shown = screen_->captureRegion(display, area, 1.0, {});
                return shown.pixelColor(shown.rect().center()) == QColor(Qt::red);
            },
            3000));
        WindowExclusion exclusion;
        exclusion.ownProcess = true;
        const QImage without =
            offThread([&] { return screen_->captureRegion(display, area, 1.0, exclusion); });
        const QPoint middle = bare.rect().center();
        EXPECT_TRUE(without == bare) << "the picture shows the background the screen shows: "
                                     << without.pixelColor(middle).name().toStdString() << " for "
                                     << bare.pixelColor(middle).name().toStdString();
    }
    QProcess::execute(QStringLiteral("xsetroot"),
                      {QStringLiteral("-solid"), QStringLiteral("black")});
}

// Minimized windows and windows on another desktop are still the user's
// windows: listed when asked for, as not on screen, and nowhere else.
TEST_F(X11ScreenServiceTest, HiddenWindowsAreListedOnlyWhenAskedForAndNotOnScreen) {
    auto shown = solidWindow(QRect(100, 100, 200, 150), Qt::green, /*frameless=*/false);
    ASSERT_TRUE(showAndWait(*shown));
    auto minimized = solidWindow(QRect(150, 150, 200, 150), Qt::red, /*frameless=*/false);
    ASSERT_TRUE(showAndWait(*minimized));
    auto elsewhere = solidWindow(QRect(200, 200, 200, 150), Qt::blue, /*frameless=*/false);
    ASSERT_TRUE(showAndWait(*elsewhere));

    minimized->showMinimized();
    // To the second desktop, as a pager asks the window manager.
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    xcb_client_message_event_t move{};
    move.response_type = XCB_CLIENT_MESSAGE;
    move.format = 32;
    move.window = static_cast<xcb_window_t>(elsewhere->winId());
    move.type = x->atom("_NET_WM_DESKTOP");
    move.data.data32[0] = 1;
    move.data.data32[1] = 2;
    xcb_send_event(x->get(), 0, x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&move));
    x->flush();

    const std::uint32_t hiddenIDs[] = {static_cast<std::uint32_t>(minimized->winId()),
                                       static_cast<std::uint32_t>(elsewhere->winId())};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto listed = screen_->onScreenWindows();
            return position(listed, hiddenIDs[0]) < 0 && position(listed, hiddenIDs[1]) < 0;
        },
        5000))
        << "the hidden windows left the on-screen list";
    EXPECT_GE(position(screen_->onScreenWindows(), shown->winId()), 0);
    const auto onScreen = screen_->shareableContent().windows;
    for (const std::uint32_t id : hiddenIDs) {
        EXPECT_LT(position(onScreen, id), 0);
    }

    const auto all = screen_->shareableContent(/*onScreenOnly=*/false).windows;
    const int shownAt = position(all, shown->winId());
    ASSERT_GE(shownAt, 0);
    EXPECT_TRUE(all[shownAt].isOnScreen);
    for (const std::uint32_t id : hiddenIDs) {
        const int at = position(all, id);
        ASSERT_GE(at, 0) << id;
        EXPECT_GT(at, shownAt) << "after every window on screen";
        EXPECT_FALSE(all[at].isOnScreen);
        EXPECT_EQ(all[at].ownerPID, ::getpid());
        // Window managers may shrink the frame of a window they minimize.
        EXPECT_FALSE(all[at].frame.isEmpty());
    }
    EXPECT_THROW(screen_->captureWindow(hiddenIDs[0], 1.0, false), ScreenError);
    EXPECT_FALSE(screen_->contentFrame(hiddenIDs[0]));
}

// A monitor scaled by 2: points are half the server's pixels about the
// monitor's top-left corner, and a picture at scale 2 has every pixel.
TEST(X11ScreenServiceScaleTest, PointsAreServerPixelsOverTheMonitorsScale) {
    struct Double : DisplayScales {
        double scaleOf(const QRect&) const override { return 2; }
    };
    auto screen = X11ScreenService::open(nullptr, {.scales = std::make_shared<Double>()});
    ASSERT_NE(screen, nullptr);
    const auto displays = screen->displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].scale, 2.0);
    EXPECT_EQ(displays[0].frame, QRectF(0, 0, 960, 540));
    EXPECT_EQ(screen->usableFrame(displays[0].displayID), displays[0].frame);

    // Qt places this window in its own (unscaled) pixels: 200,100 300×200.
    PaintedWidget widget(
        {{QRect(0, 0, 150, 200), QColor(255, 0, 0)}, {QRect(150, 0, 150, 200), QColor(0, 0, 255)}});
    widget.setGeometry(200, 100, 300, 200);
    ASSERT_TRUE(showAndWait(widget));
    std::optional<CapturableWindow> listed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (listed = find(screen->onScreenWindows(), widget.winId())).has_value(); },
        3000));
    EXPECT_EQ(listed->frame, QRectF(100, 50, 150, 100));

    const QImage region = screen->captureRegion(displays[0], QRectF(100, 50, 150, 100), 2, {});
    ASSERT_EQ(region.size(), QSize(300, 200));
    EXPECT_EQ(region.pixelColor(10, 10), QColor(255, 0, 0));
    EXPECT_EQ(region.pixelColor(160, 190), QColor(0, 0, 255));
    // Half a point is one pixel.
    const QImage half = screen->captureRegion(displays[0], QRectF(174.5, 50, 1, 1), 2, {});
    ASSERT_EQ(half.size(), QSize(2, 2));
    EXPECT_EQ(half.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(half.pixelColor(1, 0), QColor(0, 0, 255));

    // Off this thread: the capture waits for the window's client to paint it.
    const QImage alone = offThread([&] { return screen->captureWindow(widget.winId(), 2, false); });
    EXPECT_EQ(alone.size(), QSize(300, 200));
    EXPECT_EQ(offThread([&] { return screen->captureWindow(widget.winId(), 1, false); }).size(),
              QSize(150, 100));
}

}  // namespace
}  // namespace klipta
