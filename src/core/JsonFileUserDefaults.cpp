/*
 * Keeps settings in a map in memory, backed by one JSON file. The constructor loads the file,
 * lookups are answered from the map, and a change to the map rewrites the whole file. Two
 * recursive converters pass values between QVariant and JSON, and the reading one reports an
 * unknown form as an invalid QVariant. A damaged file is copied or moved aside before anything can
 * overwrite it; when neither works, writing is switched off and changes live only in memory.
 */
#include "core/JsonFileUserDefaults.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "core/AtomicFiles.h"
#include "core/JsonNesting.h"
#include "core/Places.h"

namespace klipta {

namespace {

using Json = nlohmann::json;

// A settings file is a few kilobytes; anything far larger is not ours.
constexpr qint64 kMaxFileSize = 32 * 1024 * 1024;

// Shared by both converters: renaming it would make byte arrays in existing files unreadable.
const char* const kDataMember = "data";

// Stored values nest two levels at most; the limit only keeps a hostile or
// damaged file from exhausting the stack of the recursive reading below.
constexpr int kMaxNesting = 64;

// The types do not all survive a round trip: an Int comes back as a qint64, and a QStringList as a
// QVariantList of strings.
Json toJson(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
            return static_cast<std::int64_t>(value.toLongLong());
        case QMetaType::Double:
            return value.toDouble();
        case QMetaType::QString:
            return value.toString().toStdString();
        // JSON has no byte type, so the bytes are wrapped in an object, which keeps them distinct
        // from a plain string on reading: the two bytes "Hi" become {"data": "SGk="}.
        case QMetaType::QByteArray: {
            Json object = Json::object();
            object[kDataMember] = value.toByteArray().toBase64().toStdString();
            return object;
        }
        case QMetaType::QStringList: {
            Json array = Json::array();
            for (const QString& s : value.toStringList()) {
                array.push_back(s.toStdString());
            }
            return array;
        }
        case QMetaType::QVariantList: {
            Json array = Json::array();
            for (const QVariant& element : value.toList()) {
                array.push_back(toJson(element));
            }
            return array;
        }
        default:
            // setValue() refuses every other kind, so nothing else is held.
            return nullptr;
    }
}

// An invalid QVariant for a value of unknown form.
QVariant fromJson(const Json& json) {
    switch (json.type()) {
        case Json::value_t::boolean:
            return json.get<bool>();
        case Json::value_t::number_integer:
            return QVariant::fromValue<qint64>(json.get<std::int64_t>());
        // The parser gives non-negative integers this type, so an ordinary 5 arrives here and
        // becomes a qint64. Only values from 2^63 up fall through to a double, which may round
        // them.
        case Json::value_t::number_unsigned: {
            const auto u = json.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
                return QVariant::fromValue<qint64>(static_cast<qint64>(u));
            }
            return static_cast<double>(u);
        }
        case Json::value_t::number_float: {
            const double d = json.get<double>();
            return std::isfinite(d) ? QVariant(d) : QVariant();
        }
        case Json::value_t::string:
            return QString::fromStdString(json.get_ref<const std::string&>());
        case Json::value_t::array: {
            QVariantList list;
            list.reserve(static_cast<qsizetype>(json.size()));
            for (const Json& element : json) {
                QVariant v = fromJson(element);
                // One bad element rejects the whole list, since dropping it would shift the
                // positions of the others: [1, null] gives an invalid QVariant, not a list holding
                // 1.
                if (!v.isValid()) {
                    return {};
                }
                list.append(std::move(v));
            }
            return list;
        }
        case Json::value_t::object: {
            // The order of the tests matters: the const operator[] must not be used with a missing
            // member, so contains() comes first.
            if (json.size() != 1 || !json.contains(kDataMember) || !json[kDataMember].is_string()) {
                return {};
            }
            const auto& text = json[kDataMember].get_ref<const std::string&>();
            // Without the abort option, Qt skips illegal characters and would return altered bytes
            // as if they were the stored ones.
            auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                return {};
            }
            return *decoded;
        }
        default:
            return {};
    }
}

}  // namespace

JsonFileUserDefaults::JsonFileUserDefaults(const QString& filePath) : filePath_(filePath) {
    load();
}

QString JsonFileUserDefaults::defaultFilePath() {
    return places::appConfigDirectory() + QStringLiteral("/settings.json");
}

QVariant JsonFileUserDefaults::value(const QString& key) const {
    return values_.value(key);
}

// An invalid QVariant means removal and counts as success. False means only that the kind of value
// cannot be stored; a failed write still gives true, because the new value is held in memory.
bool JsonFileUserDefaults::setValue(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    if (!isStorable(value)) {
        return false;
    }
    values_.insert(key, value);
    persist();
    return true;
}

void JsonFileUserDefaults::remove(const QString& key) {
    // Removing an absent key leaves the file untouched.
    if (values_.remove(key) > 0) {
        persist();
    }
}

QByteArray JsonFileUserDefaults::serialize(const QVariantMap& values) {
    Json root = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        root[it.key().toStdString()] = toJson(it.value());
    }
    // Non-ASCII text is written as UTF-8 rather than escaped. The replace handler substitutes
    // invalid UTF-8, where the default one would throw.
    std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return QByteArray::fromStdString(text);
}

// False means the text as a whole is unusable. Single values of unknown form are left out and
// counted instead: {"a": 1, "b": null} returns true with "a" in the map and `skipped` at 1.
bool JsonFileUserDefaults::parse(const QByteArray& text, QVariantMap& values, int& skipped) {
    values.clear();
    skipped = 0;
    // Runs on the raw text, so excessive nesting is refused before a tree is built and fromJson()
    // recurses through it.
    if (json::nestsDeeperThan(std::string_view(text.constData(), std::size_t(text.size())),
                              kMaxNesting)) {
        return false;
    }
    const Json root = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return false;
    }
    for (auto it = root.begin(); it != root.end(); ++it) {
        QVariant v = fromJson(it.value());
        if (v.isValid()) {
            values.insert(QString::fromStdString(it.key()), std::move(v));
        } else {
            ++skipped;
        }
    }
    return true;
}

void JsonFileUserDefaults::load() {
    QFile file(filePath_);
    if (!file.exists()) {
        return;  // first start
    }
    QByteArray text;
    bool readable = false;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxFileSize) {
        text = file.readAll();
        // readAll() has no way to report an error in its result, so the file's error state tells a
        // failed read from a complete one.
        readable = file.error() == QFileDevice::NoError;
    }
    file.close();

    int skipped = 0;
    // An existing but empty file counts as damaged too, because empty text is not a JSON object.
    const bool parsed = readable && parse(text, values_, skipped);
    if (parsed && skipped == 0) {
        return;
    }
    if (!parsed) {
        values_.clear();
    }
    qWarning("Settings file %s is damaged (%s); starting from %s", qUtf8Printable(filePath_),
             parsed ? "values of unknown form" : "unreadable",
             parsed ? "the values it could read" : "defaults");
    // Needed even when most values were read: the next persist() writes only what is in the map,
    // so skipped members would be lost without the copy.
    if (!keepCorruptCopy()) {
        persistent_ = false;
        qWarning("Could not keep a copy of %s; changes stay in memory for this session",
                 qUtf8Printable(filePath_));
    }
}

bool JsonFileUserDefaults::keepCorruptCopy() {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = filePath_ + QStringLiteral(".corrupt-") + stamp;
    // The stamp is exact only to the second, so a second copy within it gets the suffix "-2", then
    // "-3".
    for (int n = 2; QFileInfo::exists(copy); ++n) {
        copy =
            filePath_ + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    // A copy keeps the file in place until the next change; a file that cannot
    // be read can still be moved aside.
    if (QFile::copy(filePath_, copy) || QFile::rename(filePath_, copy)) {
        corruptCopyPath_ = copy;
        qWarning("Kept the damaged settings file as %s", qUtf8Printable(copy));
        return true;
    }
    return false;
}

// Writes the complete map each time, so a change whose write failed reaches the file with the next
// successful one. A FileSystemError is logged and goes no further; callers are not told.
void JsonFileUserDefaults::persist() {
    if (!persistent_) {
        return;
    }
    try {
        files::makePath(QFileInfo(filePath_).absolutePath());
        // Only this user reads the settings.
        files::WriteOptions options;
        options.mode = 0600;
        files::writeAtomically(serialize(values_), filePath_, options);
    } catch (const FileSystemError& error) {
        qWarning("Cannot write the settings file %s: %s", qUtf8Printable(filePath_), error.what());
    }
}

}  // namespace klipta
