#pragma once

#include <QString>
#include <QVariantMap>

#include "core/UserDefaults.h"

namespace klipta {

// The settings store of the application: one JSON file, read once when the
// store is made and rewritten atomically (temporary file in the same folder,
// fsync, rename) after every change.
//
// File form: one JSON object, key to value. Booleans, strings and arrays are
// the JSON kinds; integers are written without a fraction and doubles always
// with one ("64.0"), so each reads back as the kind it was stored as; data is
// an object {"data": "<base64>"} so that its bytes come back unchanged.
//
// A file that cannot be read or parsed, or that holds values of unknown form,
// is first kept as "<file>.corrupt-<time>"; the store then starts from what it
// could read. When that copy cannot be made, the store keeps every change in
// memory only, so the unreadable file is never overwritten.
class JsonFileUserDefaults final : public UserDefaults {
public:
    // `filePath` is the settings file; its folder is created on the first write.
    explicit JsonFileUserDefaults(const QString& filePath);

    // $XDG_CONFIG_HOME/Klipta/settings.json. The application keeps one store
    // over it: a second store on the same file would overwrite the first
    // one's changes.
    static QString defaultFilePath();

    QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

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
    bool keepCorruptCopy();
    void persist();

    QString filePath_;
    QVariantMap values_;
    bool persistent_ = true;
    QString corruptCopyPath_;
};

}  // namespace klipta
