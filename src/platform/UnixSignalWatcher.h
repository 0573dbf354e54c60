#pragma once

#include <initializer_list>

#include <QObject>
#include <QSocketNotifier>

namespace klipta {

// Turns POSIX signals into a Qt signal on the thread that owns the watcher.
// The handler only writes the signal number to a pipe (async-signal-safe);
// the notifier reads it back on the event loop. One watcher per process.
class UnixSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit UnixSignalWatcher(std::initializer_list<int> signals, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

    bool isValid() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void signalReceived(int signalNumber);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
    QList<int> signals_;
};

}  // namespace klipta
