#include "core/JsonSettingsFile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include "core/AtomicFiles.h"
#include "core/JsonNesting.h"
#include "core/Places.h"
#include "core/RegularFile.h"
#include "platform/Concurrency.h"

namespace klipta {

namespace {

using Json = nlohmann::json;

const char* const kDataMember = "data";

// As the kernel gives up on a chain of links.
constexpr int kMaxLinkHops = 40;

// Stored values nest two levels at most; the limit only keeps a hostile or
// damaged file from exhausting the stack of the recursive reading below.
constexpr int kMaxNesting = 64;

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
                if (!v.isValid()) {
                    return {};
                }
                list.append(std::move(v));
            }
            return list;
        }
        case Json::value_t::object: {
            if (json.size() != 1 || !json.contains(kDataMember) || !json[kDataMember].is_string()) {
                return {};
            }
            const auto& text = json[kDataMember].get_ref<const std::string&>();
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

// Two values are the same setting when they would be stored as the same
// text: 64 and 64.0 differ, as do a string and data holding its bytes.
bool sameStoredForm(const QVariant& a, const QVariant& b) {
    const auto text = [](const QVariant& value) {
        return toJson(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    return text(a) == text(b);
}

// The file a write of `path` replaces: the final target when `path` is a
// symbolic link (or a chain of them), else `path` itself. A target that does
// not exist yet is where the new file goes.
QString writeTarget(const QString& path) {
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        const QByteArray native = QFile::encodeName(current);
        struct stat status {};
        if (::lstat(native.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            break;
        }
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(native.constData(), buffer, sizeof(buffer));
        if (length <= 0 || length == static_cast<ssize_t>(sizeof(buffer))) {
            break;
        }
        const QString target = QFile::decodeName(QByteArray(buffer, length));
        if (QDir::isAbsolutePath(target)) {
            current = target;
            continue;
        }
        // Relative to the folder the link stands in, as the kernel reads it,
        // also when that folder is reached through links itself.
        QString folder = QFileInfo(QFileInfo(current).absolutePath()).canonicalFilePath();
        if (folder.isEmpty()) {
            folder = QFileInfo(current).absolutePath();
        }
        current = folder + QLatin1Char('/') + target;
    }
    // The temporary file is made in the real folder of the target, so that
    // the final rename stays inside one folder.
    const QFileInfo info(current);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(current)
                            : folder + QLatin1Char('/') + info.fileName();
}

// The names a damaged settings file is kept aside under, tried in turn:
// "<file>.corrupt-<time>", then with "-2", "-3", … appended; empty once
// there are too many.
std::function<QString(int)> corruptNames(const QFileInfo& file) {
    const QString stem = file.fileName() + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return [stem](int attempt) {
        if (attempt > 1000) {
            return QString();
        }
        return attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
    };
}

// Moves the entry at `file` (a link moves, not what it points to) to a free
// corrupt name beside it; answers the new path, empty when it could not.
QString moveAside(const QFileInfo& file) {
    const auto name = corruptNames(file);
    const QByteArray from = QFile::encodeName(file.absoluteFilePath());
    for (int attempt = 1;; ++attempt) {
        const QString candidate = name(attempt);
        if (candidate.isEmpty()) {
            return {};
        }
        const QString aside = file.absolutePath() + QLatin1Char('/') + candidate;
        const int error = files::moveWithoutReplacing(from, QFile::encodeName(aside));
        if (error == 0) {
            return aside;
        }
        if (error != EEXIST) {
            return {};
        }
    }
}

// Whether a write may put a settings file at `target`: nothing stands there
// yet, or a regular file does.
bool isReplaceable(const QString& target) {
    struct stat status {};
    if (::lstat(QFile::encodeName(target).constData(), &status) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(status.st_mode);
}

// Runs on the store's writer thread.
void writeSettingsFile(const QString& path, const QVariantMap& values) {
    QString target = writeTarget(path);
    // What the path leads to may have changed since the store read it: a
    // link that now points at a pipe, a socket or a device node. Such a
    // thing is not a settings file and is never replaced; as at start, the
    // entry at the settings path is kept aside and a new file takes its
    // place.
    if (!isReplaceable(target)) {
        const QString aside = moveAside(QFileInfo(path));
        if (aside.isEmpty()) {
            qWarning(
                "The settings file %s leads to what is not a settings file, which could not "
                "be moved aside; the settings were not written",
                qUtf8Printable(path));
            return;
        }
        qWarning("The settings file %s led to what is not a settings file; moved it aside as %s",
                 qUtf8Printable(path), qUtf8Printable(aside));
        target = writeTarget(path);
    }
    try {
        files::makePath(QFileInfo(target).absolutePath());
        // Only this user reads the settings.
        files::WriteOptions options;
        options.mode = 0600;
        // Should anything but a file take the target's place meanwhile, the
        // write fails rather than replace it.
        options.replaceRegularFileOnly = true;
        files::writeAtomically(JsonSettingsFile::serialize(values), target, options);
    } catch (const FileSystemError& error) {
        qWarning("Cannot write the settings file %s: %s", qUtf8Printable(target), error.what());
    }
}

const char* damageText(regularfile::Failure failure, bool parsed) {
    switch (failure) {
        case regularfile::Failure::notRegularFile:
            return "not a regular file";
        case regularfile::Failure::tooLarge:
            return "larger than a settings file can be";
        case regularfile::Failure::unreadable:
            return "unreadable";
        case regularfile::Failure::none:
        case regularfile::Failure::missing:
            break;
    }
    return parsed ? "values of unknown form" : "not a JSON object";
}

}  // namespace

JsonSettingsFile::JsonSettingsFile(const QString& filePath, std::chrono::milliseconds writeDelay)
    : filePath_(filePath), writer_(std::make_unique<WorkQueue>(pools::io())) {
    // Without an event loop on this thread (a tool, a benchmark) every
    // change goes to the writer at once.
    if (QThread::currentThread()->eventDispatcher() != nullptr) {
        writeTimer_ = std::make_unique<QTimer>();
        writeTimer_->setSingleShot(true);
        writeTimer_->setInterval(writeDelay);
        QObject::connect(writeTimer_.get(), &QTimer::timeout, writeTimer_.get(),
                         [this] { startWrite(); });
        // However the application quits (its menu, SIGTERM), the changes of
        // its last moments reach the file before it ends.
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QObject::connect(application, &QCoreApplication::aboutToQuit, writeTimer_.get(),
                             [this] { flush(); });
        }
    }
    load();
}

JsonSettingsFile::~JsonSettingsFile() {
    flush();
}

QString JsonSettingsFile::defaultFilePath() {
    return places::appConfigDirectory() + QStringLiteral("/settings.json");
}

QVariant JsonSettingsFile::value(const QString& key) const {
    return values_.value(key);
}

bool JsonSettingsFile::setValue(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    if (!isStorable(value)) {
        return false;
    }
    const auto stored = values_.constFind(key);
    if (stored != values_.cend() && sameStoredForm(*stored, value)) {
        return true;
    }
    values_.insert(key, value);
    scheduleWrite();
    return true;
}

void JsonSettingsFile::remove(const QString& key) {
    if (values_.remove(key) > 0) {
        scheduleWrite();
    }
}

void JsonSettingsFile::flush() {
    if (writeTimer_) {
        writeTimer_->stop();
    }
    startWrite();
    writer_->waitForDone();
}

QByteArray JsonSettingsFile::serialize(const QVariantMap& values) {
    Json root = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        root[it.key().toStdString()] = toJson(it.value());
    }
    std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return QByteArray::fromStdString(text);
}

bool JsonSettingsFile::parse(const QByteArray& text, QVariantMap& values, int& skipped) {
    values.clear();
    skipped = 0;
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

void JsonSettingsFile::load() {
    // Never blocks (a FIFO) and never reads without end (a link to a device).
    const regularfile::ReadResult read = regularfile::read(filePath_, kMaxFileSize);
    if (read.failure == regularfile::Failure::missing) {
        return;  // first start
    }
    int skipped = 0;
    const bool parsed = read.ok() && parse(read.bytes, values_, skipped);
    if (parsed && skipped == 0) {
        return;
    }
    if (!parsed) {
        values_.clear();
    }
    qWarning("Settings file %s is damaged (%s); starting from %s", qUtf8Printable(filePath_),
             damageText(read.failure, parsed), parsed ? "the values it could read" : "defaults");
    if (!keepCorruptCopy(read.ok() ? &read.bytes : nullptr)) {
        persistent_ = false;
        qWarning("Could not keep a copy of %s; changes stay in memory for this session",
                 qUtf8Printable(filePath_));
    }
}

bool JsonSettingsFile::keepCorruptCopy(const QByteArray* readBytes) {
    const QFileInfo info(filePath_);
    // What was read is copied, so the file (or a link's target) stays in
    // place until the next change. What could not be read, or must not be
    // (a FIFO, a device, a folder, a file far too large), is moved aside
    // itself: a link moves, not what it points to.
    if (readBytes != nullptr) {
        try {
            files::WriteOptions options;
            options.mode = 0600;
            corruptCopyPath_ =
                files::writeNewFile(*readBytes, info.absolutePath(), corruptNames(info), options);
            qWarning("Kept the damaged settings file as %s", qUtf8Printable(corruptCopyPath_));
            return true;
        } catch (const FileSystemError&) {
        }
    }
    const QString aside = moveAside(info);
    if (aside.isEmpty()) {
        return false;
    }
    corruptCopyPath_ = aside;
    qWarning("Moved the damaged settings file aside as %s", qUtf8Printable(aside));
    return true;
}

void JsonSettingsFile::scheduleWrite() {
    if (!persistent_) {
        return;
    }
    writePending_ = true;
    if (!writeTimer_) {
        startWrite();
    } else if (!writeTimer_->isActive()) {
        writeTimer_->start();
    }
}

void JsonSettingsFile::startWrite() {
    if (!writePending_) {
        return;
    }
    writePending_ = false;
    // The worker gets its own copy of the values (shared until the next
    // change here), so the file holds one consistent moment.
    writer_->start([path = filePath_, values = values_] { writeSettingsFile(path, values); });
}

}  // namespace klipta
