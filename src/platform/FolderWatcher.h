#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace klipta {

// Tells when the entries of one folder may have changed: an entry was
// created, deleted, renamed in or out, or finished being written, or the
// folder itself appeared, vanished or was renamed. A folder that does not
// exist (yet, or any more) is still followed: its nearest existing parent
// stands in until the folder is there again. The product uses inotify; unit
// tests use the fake.
class FolderWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Follows `path` from now on, in place of any earlier folder. False when
    // nothing at all can be watched (the path is not absolute, or the system
    // refuses a watch).
    virtual bool watch(const QString& path) = 0;
    virtual void stop() = 0;
    // The folder followed, as given to watch() with its path cleaned; empty
    // when none.
    virtual QString path() const = 0;
    // Whether the folder itself is watched now, rather than a parent standing
    // in while it is missing.
    virtual bool isWatchingFolder() const = 0;

Q_SIGNALS:
    void changed();
};

// The watcher over one inotify instance read on the event loop. Changes that
// arrive together are reported once.
class InotifyFolderWatcher final : public FolderWatcher {
    Q_OBJECT

public:
    explicit InotifyFolderWatcher(QObject* parent = nullptr);
    ~InotifyFolderWatcher() override;

    bool watch(const QString& path) override;
    void stop() override;
    QString path() const override { return path_; }
    bool isWatchingFolder() const override { return watchesFolder_; }

    // The folder that carries the watch now (the followed folder or the
    // parent standing in); empty when none.
    QString watchedDirectory() const { return watchedDirectory_; }

private:
    // Puts the watch on the followed folder, or on its nearest existing
    // parent while it is missing. False when no watch could be placed.
    bool attach();
    void detach();
    void readEvents();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QString path_;
    QString watchedDirectory_;
    int wd_ = -1;
    bool watchesFolder_ = false;
};

}  // namespace klipta
