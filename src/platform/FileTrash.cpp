#include "platform/FileTrash.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

namespace klipta::filetrash {

namespace {

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder(bytes);
    return !decoder.hasError();
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += written;
    }
    return true;
}

// The home trash as freedesktop.org's trash layout has it: the
// description of each trashed file in info/, created exclusively so that it
// also reserves the name, then the file itself renamed into files/.
bool moveToHomeTrash(const QByteArray& path) {
    const QByteArray trash = QFile::encodeName(homeTrashFolder());
    const QByteArray files = trash + "/files";
    const QByteArray info = trash + "/info";
    for (const QByteArray& folder : {trash, files, info}) {
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    if (slash < 0 || name.isEmpty() || !path.startsWith('/')) {
        return false;
    }
    const QByteArray description =
        "[Trash Info]\nPath=" + path.toPercentEncoding("/") +
        "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toLatin1() +
        "\n";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QByteArray candidate = attempt == 0 ? name : name + '.' + QByteArray::number(attempt);
        const QByteArray infoPath = info + '/' + candidate + ".trashinfo";
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        const bool written = writeAll(fd, description);
        ::close(fd);
        if (written && ::rename(path.constData(), (files + '/' + candidate).constData()) == 0) {
            return true;
        }
        ::unlink(infoPath.constData());
        return false;
    }
    return false;
}

}  // namespace

QString homeTrashFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Trash");
}

bool moveToTrash(const QByteArray& path) {
    if (isUtf8(path)) {
        return QFile::moveToTrash(QFile::decodeName(path));
    }
    return moveToHomeTrash(path);
}

}  // namespace klipta::filetrash
