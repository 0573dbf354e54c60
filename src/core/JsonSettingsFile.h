#pragma once

#include <chrono>
#include <memory>

#include <QString>
#include <QVariantMap>

#include "core/SettingsStore.h"

class QTimer;

namespace klipta {
class WorkQueue;
}

namespace klipta {

// The settings store of the application: one JSON file, read once when the
// store is made and rewritten atomically (temporary file in the same folder,
// fsync, rename) after changes. Readers see a change at once; the file
// follows shortly after: the changes of a burst (a slider being dragged, a
// reset of several settings) are written together, on a writer thread of the
// store's own, in the order they were made. flush(), the application's
// aboutToQuit and the destructor write what is still pending and wait for
// it, so a change made before the application quits is never lost. Storing the value a key already
// holds, in the same stored form, writes nothing.
//
// A settings file that is a symbolic link (dotfiles kept elsewhere) stays
// one: the new file replaces the link's final target, in the target's folder,
// when that is a regular file or nothing yet. A link that leads to anything
// else (a pipe, a socket, a device node) is damaged at every write as at the
// start: it is kept aside as below, and what it points to is never touched.
//
// File form: one JSON object, key to value. Booleans, strings and arrays are
// the JSON kinds; integers are written without a fraction and doubles always
// with one ("64.0"), so each reads back as the kind it was stored as; data is
// an object {"data": "<base64>"} so that its bytes come back unchanged.
//
// The file is read without ever blocking and only when it is a regular file
// of at most kMaxFileSize bytes. Anything else (a FIFO, a device, a folder, a
// file too large to be ours), a file that cannot be read or parsed, or one
// that holds values of unknown form, is damaged: it is first kept aside as
// "<file>.corrupt-<time>" (a copy of what was read, else the entry itself
// moved there); the store then starts from what it could read. When it
// cannot be kept aside, the store keeps every change in memory only, so the
// damaged file is never overwritten.
class JsonSettingsFile final : public SettingsStore {
public:
    // A settings file is a few kilobytes; one this large was not written by
    // this store, and reading it would cost seconds and gigabytes.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    // How long a change waits for the ones that follow it before the file is
    // written.
    static constexpr std::chrono::milliseconds kWriteDelay{200};

    // `filePath` is the settings file; its folder is created on the first write.
    explicit JsonSettingsFile(const QString& filePath,
                              std::chrono::milliseconds writeDelay = kWriteDelay);
    // Writes what is pending and waits for it.
    ~JsonSettingsFile() override;
    JsonSettingsFile(const JsonSettingsFile&) = delete;
    JsonSettingsFile& operator=(const JsonSettingsFile&) = delete;

    // $XDG_CONFIG_HOME/Klipta/settings.json. The application keeps one store
    // over it: a second store on the same file would overwrite the first
    // one's changes.
    static QString defaultFilePath();

    QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    // Writes the pending changes now and returns once every write is on disk
    // (or failed). Runs by itself when the application is about to quit.
    void flush();

    const QString& filePath() const { return filePath_; }
    // False when changes stay in memory because the file could not be kept safe.
    bool isPersistent() const { return persistent_; }
    // The copy of a damaged file made at start, or empty.
    const QString& corruptCopyPath() const { return corruptCopyPath_; }

    // The file form of `values` and back; exposed for tests and benchmarks.
    // `parse` returns false when the text is not a JSON object; values of
    // unknown form are skipped and counted in `skipped`.
    static QByteArray serialize(const QVariantMap& values);
    static bool parse(const QByteArray& text, QVariantMap& values, int& skipped);

private:
    void load();
    bool keepCorruptCopy(const QByteArray* readBytes);
    // Marks the values changed; the writer takes them when the delay is over.
    void scheduleWrite();
    void startWrite();

    QString filePath_;
    QVariantMap values_;
    bool persistent_ = true;
    QString corruptCopyPath_;
    bool writePending_ = false;
    std::unique_ptr<QTimer> writeTimer_;
    // One write at a time: they land in the order they were started.
    std::unique_ptr<WorkQueue> writer_;
};

}  // namespace klipta
