#pragma once

#include <QList>
#include <QWidget>

#include "shell/StatusBarController.h"

class QVBoxLayout;

namespace klipta {

// The status menu as a small window, for desktops that have no system tray
// to hold the status item: the same rows as the tray's menu, drawn as menu
// items, each doing what its menu item does. Closing the window only hides
// it; quitting is its last row, as in the menu.
class StatusMenuWindow : public QWidget {
    Q_OBJECT

public:
    explicit StatusMenuWindow(QWidget* parent = nullptr);

    // Replaces the rows; `iconsPath` is the folder of the rows' symbols.
    void setEntries(const QList<StatusMenuEntry>& entries, const QString& iconsPath);

    // The title of each row, in order (separators left out).
    QStringList rowTitles() const;
    // Runs a row as a click on it does; false when there is no such enabled row.
    bool click(const QString& title);

Q_SIGNALS:
    void triggered(StatusMenuAction action);

private:
    QVBoxLayout* rows_;
};

}  // namespace klipta
