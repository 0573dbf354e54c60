// The preview editor in the running application, driven through XTest as a
// person would: a region captured through the overlay, a rectangle and a text
// drawn on it, then copied and saved; a card on screen offered and taken by
// the spotlight tool.

#include <algorithm>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/ScreenshotPreviewLayout.h"
#include "platform/XcbConnection.h"
#include "preview/CapturePreviewView.h"
#include "support/AccessibleControls.h"
#include "support/ClientWindows.h"
#include "support/LaunchedApp.h"
#include "support/OverlayWindows.h"
#include "support/PrivateSessionBus.h"
#include "support/XTestKeyboard.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

using test::LaunchedApp;

constexpr xcb_keysym_t kA = 'a';
constexpr xcb_keysym_t kC = 'c';
constexpr xcb_keysym_t kS = 's';
constexpr xcb_keysym_t kReturn = 0xff0d;
const QColor kBackdrop(200, 220, 240);
// The editor's tool buttons, by their accessible names.
const QString kRectangleTool = QStringLiteral("方框");
const QString kTextTool = QStringLiteral("文本");
const QString kSpotlightTool = QStringLiteral("聚焦");

// One flat colour, so that every other pixel in a capture of it is an annotation.
class FlatWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackdrop); }
};

// The flat colour with one white card on it, a component the spotlight tool
// should find.
class CardWindow : public QWidget {
public:
    static constexpr QRect kCard{180, 170, 240, 140};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kBackdrop);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(150, 165, 185), 1));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(kCard).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

int colorDistance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

using test::mappedOverlayWindows;

// The frame of the application's visible window titled exactly "Klipta", if any. The
// name search is a loose match (it also finds the status window without a tray and the
// welcome window), so every hit's own title is compared.
std::optional<QRect> previewWindowFrame(qint64 pid) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "Klipta"});
    search.waitForFinished(5000);
    QByteArray id;
    for (const QByteArray& candidate : search.readAllStandardOutput().split('\n')) {
        if (candidate.trimmed().isEmpty()) {
            continue;
        }
        QProcess name;
        name.start(QStringLiteral("xdotool"),
                   {"getwindowname", QString::fromLatin1(candidate.trimmed())});
        name.waitForFinished(5000);
        if (name.readAllStandardOutput().trimmed() == "Klipta") {
            id = candidate.trimmed();
            break;
        }
    }
    if (id.isEmpty()) {
        return std::nullopt;
    }
    QProcess geometry;
    geometry.start(QStringLiteral("xdotool"),
                   {"getwindowgeometry", "--shell", QString::fromLatin1(id)});
    geometry.waitForFinished(5000);
    QRect frame;
    for (const QByteArray& line : geometry.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() != 2) {
            continue;
        }
        const int value = pair[1].toInt();
        if (pair[0] == "X") {
            frame.moveLeft(value);
        } else if (pair[0] == "Y") {
            frame.moveTop(value);
        } else if (pair[0] == "WIDTH") {
            frame.setWidth(value);
        } else if (pair[0] == "HEIGHT") {
            frame.setHeight(value);
        }
    }
    return frame;
}

// Pixels of `image` inside `area` that are not the backdrop.
int marked(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - kBackdrop.red()) + std::abs(c.green() - kBackdrop.green()) +
                    std::abs(c.blue() - kBackdrop.blue()) >
                30) {
                ++count;
            }
        }
    }
    return count;
}

QColor screenPixel(QPoint at) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
}

QImage screenArea(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

// Shows `window` and waits until the screen shows its backdrop at the
// corners of `corners`: a capture taken before would not find it.
::testing::AssertionResult showOnScreen(QWidget& window, const QRect& corners) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return ::testing::AssertionFailure() << "the window was not exposed";
    }
    const bool drawn = QTest::qWaitFor(
        [&] {
            for (const QPoint at : {corners.topLeft(), corners.topRight(), corners.bottomLeft(),
                                    corners.bottomRight()}) {
                if (screenPixel(at) != kBackdrop) {
                    return false;
                }
            }
            return true;
        },
        10000);
    return drawn ? ::testing::AssertionSuccess()
                 : ::testing::AssertionFailure() << "the window's picture did not reach the screen";
}

class PreviewEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.isReady());
        ASSERT_TRUE(pointer.isReady());
        ASSERT_TRUE(bus.isRunning()) << "no private session bus";
        ASSERT_TRUE(controls.isReady()) << "no accessibility bus on the private session";
        saveFolder = app.home() + QStringLiteral("/shots");
        QDir().mkpath(saveFolder);
        app.writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
            "labs.agentCLI.enabled": false, "capture.after.showPreview": true,
            "capture.after.copy": false, "capture.after.save": false,
            "capture.autoCloseAfterCopy": false, "capture.backgroundStyle": "无背景",
            "capture.saveFormat": "PNG", "annotation.tool": "rectangle",
            "capture.saveDirectoryPath": "%1"%2})")
                              .arg(saveFolder, extraSettings())
                              .toUtf8());
        app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        QProcess& process = app.start(app.first());
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // More settings for the application's first start (", ..." JSON members).
    virtual QString extraSettings() const { return {}; }

    void ctrl(xcb_keysym_t key) { keyboard.chord({test::keysym::ControlL}, key); }

    void openOverlay() {
        ASSERT_TRUE(test::openOverlayWithShortcut(keyboard, app.first().processId(), kA));
    }

    void drag(QPoint from, QPoint to) { pointer.drag(from, to); }

    void click(QPoint at) {
        pointer.moveTo(at);
        pointer.button(1, true);
        pointer.button(1, false);
    }

    // Letters only, typed on the test's keyboard.
    void type(const QString& text) {
        for (const QChar c : text) {
            const auto key = static_cast<xcb_keysym_t>(c.toLower().unicode());
            if (c.isUpper()) {
                keyboard.chord({test::keysym::ShiftL}, key);
            } else {
                keyboard.chord({}, key);
            }
        }
    }

    // Chooses the editor's tool of that name with a pointer click in the
    // middle of its button, once the button takes input (the tools are off
    // until the editor's picture is ready), and waits until the footer shows
    // one of the tool's hints, by accessible name and role. The button is
    // found where a screen reader finds it, wherever the layout put it.
    void chooseTool(const QString& name, const QList<std::pair<QString, QString>>& hints) {
        const qint64 pid = app.first().processId();
        std::optional<QRect> button;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                button = controls.find(pid, name, QStringLiteral("push button"),
                                       test::AccessibleControls::kEnabled);
                return button.has_value();
            },
            20000))
            << "no enabled tool button named " << name.toStdString();
        click(button->center());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(hints.cbegin(), hints.cend(), [&](const auto& hint) {
                    return controls.find(pid, hint.first, hint.second).has_value();
                });
            },
            20000))
            << "clicking " << name.toStdString() << " did not change the footer's hint";
    }

    // Captures the region from `from` to `to` (screen) through the overlay
    // and waits for the editor: sets `frame` and `image`, the screen point
    // where the picture's top-left corner is shown.
    void openEditorOnRegion(QPoint from, QPoint to) {
        openOverlay();
        drag(from, to);
        ASSERT_TRUE(QTest::qWaitFor([] { return mappedOverlayWindows() == 0; }, 15000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                frame = previewWindowFrame(app.first().processId());
                return frame.has_value();
            },
            15000))
            << "the preview editor did not open";
        // The editor takes the focus once it has faded in; the tool clicks
        // and typed keys that follow are meant for it.
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return test::clientWindowIsActive(QStringLiteral("Klipta")); }, 15000))
            << "the preview editor did not become the active window";
        frame = previewWindowFrame(app.first().processId());
        ASSERT_TRUE(frame);

        // Where the picture lies: annotation is on, so the toolbar takes its
        // 50 points under the top bar.
        const int viewportTop =
            CapturePreviewView::kTopBarHeight + CapturePreviewView::kToolbarSlotHeight;
        const ScreenshotPreviewLayout layout(
            QSizeF(to.x() - from.x(), to.y() - from.y()),
            QSizeF(frame->width(),
                   frame->height() - viewportTop - CapturePreviewView::kFooterHeight),
            false);
        ASSERT_EQ(layout.displayScale(), 1) << "the region fits at full size";
        image = frame->topLeft() + QPoint(0, viewportTop) + layout.imageRect().topLeft().toPoint();
    }

    // Ctrl+C in the editor; the PNG that reached the clipboard, or nothing.
    QImage copyToClipboard() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        ctrl(kC);
        QImage copied;
        // A time-out leaves `copied` null, which the caller checks.
        (void)QTest::qWaitFor(
            [&] {
                const QMimeData* data = clipboard->mimeData();
                if (data == nullptr || !data->hasFormat(QStringLiteral("image/png"))) {
                    return false;
                }
                copied = QImage::fromData(data->data(QStringLiteral("image/png")), "PNG");
                return !copied.isNull();
            },
            10000);
        return copied;
    }

    // The application's session bus, with accessibility on before it starts
    // so that it joins: the test finds the editor's controls and the typed
    // text as a screen reader would. The bus keeps off the display, so that
    // the test's own windows stay out of it.
    test::PrivateSessionBus bus{test::PrivateSessionBus::withoutDisplay()};
    test::AccessibleControls controls{bus.address()};
    LaunchedApp app;
    test::XTestKeyboard keyboard;
    test::XTestPointer pointer;
    QString saveFolder;
    std::optional<QRect> frame;
    QPoint image;
};

TEST_F(PreviewEndToEndTest, ARegionAnnotatedWithARectangleAndATextIsCopiedAndSaved) {
    FlatWindow backdrop;
    backdrop.setGeometry(200, 150, 900, 700);
    ASSERT_TRUE(showOnScreen(backdrop, QRect(QPoint(300, 250), QPoint(700, 550))));

    // A 400 × 300 region of the flat window, through the overlay.
    ASSERT_NO_FATAL_FAILURE(openEditorOnRegion(QPoint(300, 250), QPoint(700, 550)));

    // The stored tool is the rectangle: drawn once the editor takes input,
    // as its tools show.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controls
                .find(app.first().processId(), kRectangleTool, QStringLiteral("push button"),
                      test::AccessibleControls::kEnabled)
                .has_value();
        },
        20000))
        << "the editor's tools never took input";
    drag(image + QPoint(50, 40), image + QPoint(200, 140));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return marked(screenArea(QRect(image + QPoint(48, 40), QSize(5, 100))),
                          QRect(0, 0, 5, 100)) > 150;
        },
        10000))
        << "the editor never showed the rectangle";

    // A click with the text tool opens a text box that takes the keys; the
    // keys go out once it has the focus, and Ctrl+Return once it holds them.
    ASSERT_NO_FATAL_FAILURE(chooseTool(kTextTool, {{QStringLiteral("点击：添加文本"), {}}}));
    click(image + QPoint(60, 200));
    const qint64 pid = app.first().processId();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controls.focusedText(pid) == QString(); }, 20000))
        << "no empty text box took the focus";
    type(QStringLiteral("Klipta"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controls.focusedText(pid) == QStringLiteral("Klipta"); }, 20000))
        << "the text box holds " << controls.focusedText(pid).value_or("nothing").toStdString();
    ctrl(kReturn);
    // Done typing: the box is gone and Ctrl+C copies the picture again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controls.focusedText(pid).has_value(); }, 20000))
        << "Ctrl+Return left the text box open";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controls.description(pid, QStringLiteral("复制"),
                                        QStringLiteral("push button")) ==
                   QStringLiteral("复制到剪贴板 (Ctrl+C)");
        },
        20000))
        << "Ctrl+C still copies the typed text";

    QImage copied = copyToClipboard();
    ASSERT_FALSE(copied.isNull()) << "no PNG reached the clipboard";
    copied = copied.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(copied.size(), QSize(400, 300));
    EXPECT_GT(marked(copied, QRect(48, 40, 5, 100)), 150) << "the rectangle's left edge";
    EXPECT_EQ(marked(copied, QRect(100, 70, 60, 40)), 0) << "its inside is untouched";
    EXPECT_GT(marked(copied, QRect(55, 190, 120, 50)), 40) << "the text";
    EXPECT_TRUE(previewWindowFrame(app.first().processId()).has_value())
        << "the window stays open after a copy when asked to";

    ctrl(kS);
    QImage saved;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList files =
                QDir(saveFolder).entryList({QStringLiteral("Klipta-*.png")}, QDir::Files);
            if (files.size() != 1) {
                return false;
            }
            saved = QImage(saveFolder + QLatin1Char('/') + files.first());
            return !saved.isNull();
        },
        10000))
        << "nothing was saved";
    EXPECT_EQ(saved.convertToFormat(QImage::Format_ARGB32), copied) << "the same picture";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !previewWindowFrame(app.first().processId()).has_value(); }, 10000))
        << "a save closes the preview";
}

// Every click on a tool button chooses its tool, back and forth: a click
// lost on the way leaves the user drawing with the tool before.
TEST_F(PreviewEndToEndTest, PointerClicksOnTheToolButtonsChooseTheirTools) {
    FlatWindow backdrop;
    backdrop.setGeometry(200, 150, 900, 700);
    ASSERT_TRUE(showOnScreen(backdrop, QRect(QPoint(300, 250), QPoint(700, 550))));
    ASSERT_NO_FATAL_FAILURE(openEditorOnRegion(QPoint(300, 250), QPoint(700, 550)));

    // The stored tool is the rectangle.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_NO_FATAL_FAILURE(chooseTool(kTextTool, {{QStringLiteral("点击：添加文本"), {}}}));
        ASSERT_NO_FATAL_FAILURE(
            chooseTool(kRectangleTool, {{QStringLiteral("Shift：正方形"), {}}}));
    }
}

class PreviewSpotlightEndToEndTest : public PreviewEndToEndTest {
protected:
    // The spotlight tool comes with smart selection; no zoom, so that the
    // spotlighted card keeps its own pixels.
    QString extraSettings() const override {
        return QStringLiteral(
            R"(, "labs.smartSelection.enabled": true, "annotation.spotlight.zoomScale": 1)");
    }
};

TEST_F(PreviewSpotlightEndToEndTest, TheCardUnderThePointerIsOutlinedAndAClickSpotlightsIt) {
    CardWindow backdrop;
    backdrop.setGeometry(200, 150, 900, 700);
    ASSERT_TRUE(showOnScreen(backdrop, QRect(QPoint(300, 250), QPoint(700, 550))));

    // A 400 × 300 region around the card, through the overlay.
    ASSERT_NO_FATAL_FAILURE(openEditorOnRegion(QPoint(300, 250), QPoint(700, 550)));
    const QRect card = CardWindow::kCard.translated(-100, -100);  // in the picture

    // The spotlight tool; then the pointer rests on the card.
    ASSERT_NO_FATAL_FAILURE(chooseTool(
        kSpotlightTool, {{QStringLiteral("识别卡片中…"), QStringLiteral("label")},
                         {QStringLiteral("点击：聚焦卡片 · 滚轮切层级 · 拖动自定义"), {}}}));
    const QPoint over = image + card.center() + QPoint(40, 25);
    pointer.moveTo(over - QPoint(6, 0));
    pointer.moveTo(over);

    // The hovered candidate's outline is filled with a tint of the accent:
    // the card's white turns tinted, the backdrop just outside stays as it was.
    const int middleY = card.center().y();
    const int middleX = card.center().x();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screenPixel(image + card.center()) != QColor(Qt::white); }, 60000))
        << "no candidate was outlined under the pointer";
    // The outline fades in: its edges have their tint once it has.
    const QList<QPoint> insides{QPoint(card.left() + 4, middleY), QPoint(card.right() - 4, middleY),
                                QPoint(middleX, card.top() + 4),
                                QPoint(middleX, card.bottom() - 4)};
    (void)QTest::qWaitFor(
        [&] {
            return std::all_of(insides.cbegin(), insides.cend(), [&](QPoint inside) {
                return screenPixel(image + inside) != QColor(Qt::white);
            });
        },
        10000);
    for (const QPoint inside : insides) {
        SCOPED_TRACE(testing::Message() << "at " << inside.x() << ", " << inside.y());
        const QColor seen = screenPixel(image + inside);
        EXPECT_NE(seen, QColor(Qt::white)) << "inside the outline";
        EXPECT_LT(colorDistance(seen, Qt::white), 120) << "a light tint, not another colour";
    }
    for (const QPoint outside :
         {QPoint(card.left() - 4, middleY), QPoint(card.right() + 4, middleY),
          QPoint(middleX, card.top() - 4), QPoint(middleX, card.bottom() + 4)}) {
        SCOPED_TRACE(testing::Message() << "at " << outside.x() << ", " << outside.y());
        EXPECT_EQ(screenPixel(image + outside), kBackdrop) << "outside the outline";
    }

    // A click takes the hovered card as a spotlight: the copy is dimmed
    // around the card and clear inside it.
    pointer.button(1, true);
    pointer.button(1, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return colorDistance(kBackdrop, screenPixel(image + QPoint(10, 10))) > 30; }, 10000))
        << "the editor shows no spotlight";
    QImage copied = copyToClipboard();
    ASSERT_FALSE(copied.isNull()) << "no PNG reached the clipboard";
    copied = copied.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(copied.size(), QSize(400, 300));
    for (const QPoint inside :
         {card.center(), QPoint(card.left() + 4, middleY), QPoint(card.right() - 4, middleY),
          QPoint(middleX, card.top() + 4), QPoint(middleX, card.bottom() - 4)}) {
        SCOPED_TRACE(testing::Message() << "at " << inside.x() << ", " << inside.y());
        EXPECT_LT(colorDistance(copied.pixelColor(inside), Qt::white), 12) << "clear inside";
    }
    for (const QPoint outside :
         {QPoint(10, 10), QPoint(card.left() - 4, middleY), QPoint(card.right() + 4, middleY),
          QPoint(middleX, card.top() - 4), QPoint(middleX, card.bottom() + 4)}) {
        SCOPED_TRACE(testing::Message() << "at " << outside.x() << ", " << outside.y());
        EXPECT_GT(colorDistance(kBackdrop, copied.pixelColor(outside)), 150) << "dimmed outside";
    }
}

}  // namespace
}  // namespace klipta
