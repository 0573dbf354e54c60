/*
 * Keeps each thumbnail record as a file whose name is derived from its key, so a lookup needs no
 * index. read loads that file, has its key and picture checked and renews its file time; write
 * encodes a record, trims the folder now and then and replaces the file. File times link the two
 * to trim, which picks what to remove by them. The only members that change after construction are
 * two atomics, the count of writes and whether the folder was made.
 */
#include "quickbar/ThumbnailDiskCache.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/AtomicFiles.h"
#include "core/RegularFile.h"

namespace klipta {

namespace {

constexpr char kRecordSuffix[] = ".thumb";

}  // namespace

ThumbnailDiskCache::ThumbnailDiskCache(QString folder, qint64 budgetBytes)
    : folder_(std::move(folder)), budgetBytes_(budgetBytes) {
}

QString ThumbnailDiskCache::recordPath(const thumbnailrecord::Key& key) const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(key.path.data(), static_cast<qsizetype>(key.path.size())));
    const QByteArray fields = QByteArray::number(static_cast<qulonglong>(key.fileSize)) + '/' +
                              QByteArray::number(static_cast<qlonglong>(key.modifiedMs)) + '/' +
                              QByteArray::number(key.maxPixelSize);
    // A path cannot contain a zero byte, so this marks where it ends. Without it, path "a1" with
    // size 2 and path "a" with size 12 would feed the hash the same bytes.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(fields);
    return folder_ + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex()) +
           QLatin1String(kRecordSuffix);
}

std::optional<ThumbnailDiskCache::Kept> ThumbnailDiskCache::read(
    const thumbnailrecord::Key& key) const {
    const QString path = recordPath(key);
    const regularfile::ReadResult file =
        regularfile::read(path, static_cast<qint64>(thumbnailrecord::kMaxRecordBytes));
    if (!file.ok()) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> record(
        reinterpret_cast<const std::uint8_t*>(file.bytes.constData()),
        static_cast<std::size_t>(file.bytes.size()));
    std::optional<pngthumbnail::Thumbnail> thumbnail = thumbnailrecord::read(record, key);
    if (!thumbnail) {
        return std::nullopt;
    }
    // Parsed again because the call above returns only the decoded picture; it succeeded on these
    // same bytes, so there is a value here. The view points into file.bytes, which ends with this
    // call, hence the copy made below.
    const std::span<const std::uint8_t> png = thumbnailrecord::parse(record)->png;
    // Read now: a trim keeps it over the records not read for longer.
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
    return Kept{std::move(*thumbnail), QByteArray(reinterpret_cast<const char*>(png.data()),
                                                  static_cast<qsizetype>(png.size()))};
}

void ThumbnailDiskCache::write(const thumbnailrecord::Key& key, const QByteArray& png) {
    if (budgetBytes_ <= 0) {
        return;
    }
    const std::vector<std::uint8_t> record =
        thumbnailrecord::encode(key, {reinterpret_cast<const std::uint8_t*>(png.constData()),
                                      static_cast<std::size_t>(png.size())});
    // A record over the whole budget could not outlast a trim: with a budget of 1000 bytes, one of
    // 1200 would have to go to get down to 750.
    if (record.empty() || static_cast<qint64>(record.size()) > budgetBytes_) {
        return;
    }
    // fetch_add gives the count before this write, so writes 0, 256 and 512 trim, and concurrent
    // writers get different numbers. The new record is not yet counted.
    if (writes_.fetch_add(1) % kWritesBetweenTrims == 0) {
        trim();
    }
    const QByteArray bytes(reinterpret_cast<const char*>(record.data()),
                           static_cast<qsizetype>(record.size()));
    files::WriteOptions options;
    // A cache: a record lost to a power failure is made again.
    options.durable = false;
    options.mode = 0600;
    options.replaceRegularFileOnly = true;
    // A second try makes the folder again, in case it was removed meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (!folderMade_.load()) {
                files::makePath(folder_);
                // Small copies of the user's screenshots: for the user's eyes
                // only.
                ::chmod(QFile::encodeName(folder_).constData(), 0700);
                folderMade_ = true;
            }
            files::writeAtomically(bytes, recordPath(key), options);
            return;
        } catch (const FileSystemError&) {
            // Cleared so that the next attempt, here or in a later write, makes the folder again.
            folderMade_ = false;  // only this record is lost
        }
    }
}

void ThumbnailDiskCache::trim() {
    QDir dir(folder_);
    // Only regular files with the record suffix are listed, so anything else in the folder is
    // neither counted nor removed.
    const QFileInfoList records =
        dir.entryInfoList({QStringLiteral("*") + QLatin1String(kRecordSuffix)},
                          QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
    qint64 total = 0;
    for (const QFileInfo& record : records) {
        total += record.size();
    }
    // Starting above the budget but stopping at three quarters leaves room for new records: with
    // 256 MiB, nothing goes until the total passes that, then it falls to 192 MiB or less.
    if (total <= budgetBytes_) {
        return;
    }
    // Newest first: the oldest go from the end.
    for (auto it = records.crbegin(); it != records.crend() && total > budgetBytes_ / 4 * 3; ++it) {
        // A file that cannot be removed still counts towards the total, and the next newer one is
        // tried.
        if (QFile::remove(it->filePath())) {
            total -= it->size();
        }
    }
}

}  // namespace klipta
