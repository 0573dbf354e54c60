#pragma once

#include <optional>

#include <QList>
#include <QWidget>

#include "shell/TrayController.h"

class QVBoxLayout;

namespace klipta {

// The status menu as a small window, for desktops that have no system tray
// to hold the status item: the same rows as the tray's menu, drawn as menu
// items in the colours of the current palette, each doing what its menu item
// does. Closing the window only hides it; quitting is its last row, as in the
// menu.
//
class StatusMenuRow;

// Unlike a menu the window stays open while its rows change. It keeps them
// still under the pointer (a row that moved would take the click meant for
// another): rows that stay are updated in place, rows that go are disabled
// where they are, and rows that come wait until the pointer leaves. A click
// always runs what its row shows at that moment. When the rows change its
// size, it stays on its screen.
class StatusMenuWindow : public QWidget {
    Q_OBJECT

public:
    explicit StatusMenuWindow(QWidget* parent = nullptr);

    // Replaces the rows: at once, or in place while the pointer is inside.
    void setEntries(const QList<StatusMenuEntry>& entries);

    // The title of each row, in order (separators left out).
    QStringList rowTitles() const;
    // Runs a row as a click on it does; false when there is no such enabled row.
    bool click(const QString& title);
    // The row with that title, null when there is none.
    QWidget* row(const QString& title) const;

Q_SIGNALS:
    void triggered(StatusMenuAction action);

protected:
    bool event(QEvent* event) override;

private:
    bool pointerIsInside() const;
    QList<StatusMenuRow*> rows() const;
    // Shows `entries` without moving a row; false when rows come or go,
    // which then wait for the pointer to leave.
    bool replaceRowsInPlace(const QList<StatusMenuEntry>& entries);
    void applyEntries(const QList<StatusMenuEntry>& entries);
    void applyWaitingEntries();
    void keepOnScreen();

    QVBoxLayout* rows_;
    std::optional<QList<StatusMenuEntry>> waiting_;
};

}  // namespace klipta
