#include <QApplication>
#include <QLabel>
#include <QList>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "ui/PaletteRollout.h"

namespace klipta {
namespace {

QPalette withWindowColour(const QColor& colour) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, colour);
    return palette;
}

QColor windowColour(const QWidget& widget) {
    return widget.palette().color(QPalette::Window);
}

// What one widget went through: the window colour it had at each palette
// change and at each paint, in order, and what its neighbour had at its
// palette changes.
class PaletteLog final : public QObject {
public:
    explicit PaletteLog(QWidget* widget, const QWidget* neighbour = nullptr)
        : widget_(widget), neighbour_(neighbour) {
        widget->installEventFilter(this);
    }

    QList<QColor> changes;
    QList<QColor> paints;
    QList<QColor> neighbourAtChanges;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_) {
            return false;
        }
        if (event->type() == QEvent::PaletteChange) {
            changes << windowColour(*widget_);
            if (neighbour_ != nullptr) {
                neighbourAtChanges << windowColour(*neighbour_);
            }
        } else if (event->type() == QEvent::Paint) {
            paints << windowColour(*widget_);
        }
        return false;
    }

private:
    QWidget* widget_;
    const QWidget* neighbour_;
};

// A window with a label, as the application's windows hold widgets.
struct LabelledWindow {
    QWidget window;
    QLabel* label;

    explicit LabelledWindow(const QString& text) : label(new QLabel(text, &window)) {
        (new QVBoxLayout(&window))->addWidget(label);
        window.resize(160, 80);
    }
};

class PaletteRolloutTest : public ::testing::Test {
protected:
    void SetUp() override { original_ = QApplication::palette(); }
    void TearDown() override {
        QApplication::setPalette(original_);
        QCoreApplication::processEvents();
    }

    const QColor first_{12, 34, 56};
    const QColor second_{200, 100, 50};

private:
    QPalette original_;
};

// A hidden window (never shown, or shown and hidden again) is left alone by
// the change, however many come, and takes the palette of the moment when it
// is shown, before its first paint.
TEST_F(PaletteRolloutTest, AHiddenWindowTakesThePaletteWhenShownBeforeItsFirstPaint) {
    for (const bool shownBefore : {false, true}) {
        SCOPED_TRACE(shownBefore ? "shown before" : "never shown");
        LabelledWindow hidden(QStringLiteral("隐藏"));
        if (shownBefore) {
            hidden.window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden.window));
            hidden.window.hide();
        }
        const QColor before = windowColour(*hidden.label);
        PaletteLog log(hidden.label);

        paletterollout::setApplicationPalette(withWindowColour(first_));
        paletterollout::setApplicationPalette(withWindowColour(second_));
        // Qt's own notice of each change is a posted event.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(log.changes.isEmpty());
        EXPECT_EQ(windowColour(*hidden.label), before);

        hidden.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden.window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.paints.isEmpty(); }));
        EXPECT_EQ(log.paints.first(), second_);
        EXPECT_EQ(windowColour(hidden.window), second_);
        // A window made now is born with it.
        EXPECT_EQ(windowColour(QLabel(QStringLiteral("稍后"))), second_);
    }
}

// The open windows take the palette one per turn of the event loop, never
// all within the turn that handles Qt's own notice of the change, and each is
// painted again in the new colours.
TEST_F(PaletteRolloutTest, OpenWindowsTakeThePaletteOneAtATimeAndRepaint) {
    LabelledWindow a(QStringLiteral("设置"));
    LabelledWindow b(QStringLiteral("菜单"));
    for (LabelledWindow* open : {&a, &b}) {
        open->window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&open->window));
    }
    const QColor before = windowColour(*a.label);
    PaletteLog logA(a.label, b.label);
    PaletteLog logB(b.label, a.label);

    paletterollout::setApplicationPalette(withWindowColour(first_));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(windowColour(*a.label), before);
    EXPECT_EQ(windowColour(*b.label), before);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logA.paints.contains(first_) && logB.paints.contains(first_); }));
    ASSERT_EQ(logA.changes, QList<QColor>{first_});
    ASSERT_EQ(logB.changes, QList<QColor>{first_});
    // Whichever went first, the other still had the old palette then.
    EXPECT_TRUE(logA.neighbourAtChanges.first() == before ||
                logB.neighbourAtChanges.first() == before);
}

// What an open window draws may follow the light or dark scheme alone, which
// can change while the palette resolves the same: it is painted again all the
// same.
TEST_F(PaletteRolloutTest, AnOpenWindowIsRepaintedWhenItsPaletteResolvesTheSame) {
    LabelledWindow open(QStringLiteral("设置"));
    open.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&open.window));
    PaletteLog log(open.label);
    paletterollout::setApplicationPalette(withWindowColour(windowColour(*open.label)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !log.paints.isEmpty(); }));
    EXPECT_TRUE(log.changes.isEmpty());
}

}  // namespace
}  // namespace klipta
