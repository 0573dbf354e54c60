#include "platform/FolderWatcher.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

namespace klipta {

namespace {

// What changes the folder's listing. IN_CLOSE_WRITE is here because a file
// that is created first and written afterwards only has its picture once
// the writer closes it.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// While the folder is missing: something appearing in the parent may be the
// folder (or a folder on the way to it), and the parent itself may go.
constexpr uint32_t kParentMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool isDirectory(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The entry of `ancestor` on the way down to `path`.
QString childTowards(const QString& ancestor, const QString& path) {
    const qsizetype start = ancestor == QLatin1String("/") ? 1 : ancestor.size() + 1;
    const qsizetype slash = path.indexOf(u'/', start);
    return slash < 0 ? path : path.left(slash);
}

}  // namespace

InotifyFolderWatcher::InotifyFolderWatcher(QObject* parent) : FolderWatcher(parent) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &InotifyFolderWatcher::readEvents);
    } else {
        qWarning("inotify is unavailable (%s): the gallery will not follow its folder",
                 std::strerror(errno));
    }
}

InotifyFolderWatcher::~InotifyFolderWatcher() {
    delete notifier_;
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool InotifyFolderWatcher::watch(const QString& path) {
    stop();
    const QString cleaned = QDir::cleanPath(path);
    if (fd_ < 0 || !QDir::isAbsolutePath(cleaned)) {
        return false;
    }
    path_ = cleaned;
    if (!attach()) {
        path_.clear();
        return false;
    }
    return true;
}

void InotifyFolderWatcher::stop() {
    detach();
    path_.clear();
}

bool InotifyFolderWatcher::attach() {
    // A folder can appear or vanish between looking and watching; look again
    // then, a few times at most.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString directory = path_;
        while (!isDirectory(directory) && directory != QLatin1String("/")) {
            directory = parentOf(directory);
        }
        const bool folder = directory == path_;
        const int wd = ::inotify_add_watch(fd_, QFile::encodeName(directory).constData(),
                                           folder ? kFolderMask : kParentMask);
        if (wd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                continue;
            }
            qWarning("Cannot watch %s: %s", qPrintable(directory), std::strerror(errno));
            return false;
        }
        if (!folder && isDirectory(childTowards(directory, path_))) {
            ::inotify_rm_watch(fd_, wd);
            continue;
        }
        wd_ = wd;
        watchedDirectory_ = directory;
        watchesFolder_ = folder;
        return true;
    }
    return false;
}

void InotifyFolderWatcher::detach() {
    if (wd_ >= 0) {
        // Fails harmlessly when the kernel already dropped the watch.
        ::inotify_rm_watch(fd_, wd_);
    }
    wd_ = -1;
    watchedDirectory_.clear();
    watchesFolder_ = false;
}

void InotifyFolderWatcher::readEvents() {
    bool changed = false;
    bool reattach = false;
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: the state of the folder is unknown.
                changed = true;
                reattach = true;
                continue;
            }
            if (wd_ < 0 || event->wd != wd_) {
                continue;  // left over from a watch already replaced
            }
            if (watchesFolder_) {
                changed = true;
                reattach = reattach || (event->mask & kGone) != 0;
            } else {
                reattach = reattach || (event->mask & (kParentMask | kGone)) != 0;
            }
        }
    }
    if (reattach && !path_.isEmpty()) {
        const bool wasFolder = watchesFolder_;
        detach();
        attach();
        changed = changed || watchesFolder_ != wasFolder;
    }
    if (changed) {
        Q_EMIT this->changed();
    }
}

}  // namespace klipta
