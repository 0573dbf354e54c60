#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "core/HotKeyShortcut.h"

class QAbstractButton;

namespace klipta {

class GlobalHotKeys;

// The key caps a person reads for a shortcut on Linux: the held modifiers in
// the order Ctrl, Alt, Shift, Super, then the key's label.
QStringList shortcutKeyCaps(const HotKeyShortcut& shortcut);

// The click-to-record field of a global shortcut. It shows the shortcut as
// key caps, or "点击录制" when none is set. A click starts recording: the
// next key combination pressed in the same window becomes the shortcut,
// Escape cancels, Backspace or Delete without modifiers clears it, and a
// combination without Ctrl, Alt or Super (other than F1 to F12) is refused
// with a hint and recording goes on. A small button beside the field clears
// the shortcut. While it records, the application's global shortcuts are
// paused, so that pressing one is recorded instead of starting a capture;
// every end of a recording (a recorded combination, Escape, a click anywhere
// in the application, a key in another window, the window losing the focus
// or closing, the application going to the background, the field hidden or
// destroyed) gives the pause back.
//
// The field writes only through its binding, and only for an accepted
// combination, a clear, or the clear button; it looks for no conflicts (the
// shortcut services report them once the setting changed). Main thread only.
class ShortcutRecorderView : public QWidget {
    Q_OBJECT

public:
    using Reader = std::function<std::optional<HotKeyShortcut>()>;
    using Writer = std::function<void(const std::optional<HotKeyShortcut>&)>;
    // Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    // `hotKeys` may be null (nothing to pause).
    ShortcutRecorderView(Reader read, Writer write, GlobalHotKeys* hotKeys,
                         QWidget* parent = nullptr);
    ~ShortcutRecorderView() override;

    // Shows the binding's current value; connect the setting's change here.
    void sync();

    bool isRecording() const { return recording_; }
    bool showsInvalidHint() const { return invalidHint_; }
    // What the field shows: the key caps, or its one text.
    QStringList fieldContent() const;

    QAbstractButton* fieldButton() const;
    QAbstractButton* clearButton() const;

    // For tests: the clock that times the click that ends a recording.
    void setClock(Clock clock) { clock_ = std::move(clock); }

Q_SIGNALS:
    void recordingChanged(bool recording);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void toggle();
    void startRecording();
    void stopRecording();
    // True when the event was used up by the recording.
    bool handleKey(QKeyEvent* event);
    void updateView();

    Reader read_;
    Writer write_;
    QPointer<GlobalHotKeys> hotKeys_;
    Clock clock_;
    std::optional<HotKeyShortcut> shown_;

    bool recording_ = false;
    bool invalidHint_ = false;
    std::optional<QUuid> pauseToken_;
    QPointer<QWidget> recordingWindow_;
    QMetaObject::Connection stateConnection_;
    double lastClickStopTime_ = -1e9;

    class Field;
    class ClearButton;
    Field* field_;
    ClearButton* clear_;
};

}  // namespace klipta
