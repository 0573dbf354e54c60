#pragma once

#include <QKeyCombination>
#include <QList>
#include <QObject>

namespace klipta {

// Keys that work in every window of the application while one of them is
// active, as a menu bar's key equivalents do: the tray menu shows Ctrl+, and
// Ctrl+Q beside its settings and quit rows, and those keys do the same from
// the settings, the welcome window, the preview or the menu's own window.
//
// A key counts only when it reaches a window unhandled: a widget that takes
// it (a shortcut recorder, a text editor) keeps it, as it keeps a key from
// Qt's own shortcuts. Auto-repeated presses do nothing more.
class KeyEquivalents : public QObject {
    Q_OBJECT

public:
    // Watches the key presses of the whole application while it lives.
    explicit KeyEquivalents(QObject* parent = nullptr);
    ~KeyEquivalents() override;

    // `key` with exactly its modifiers (the keypad's aside) is announced by
    // triggered().
    void add(QKeyCombination key);

Q_SIGNALS:
    // One of the keys reached a window unhandled. Sent once the key has been
    // delivered: what it does may close the window or end the application.
    void triggered(QKeyCombination key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QKeyCombination> keys_;
};

}  // namespace klipta
