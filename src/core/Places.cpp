/*
 * Works out per-user folder paths from the environment. The three base folders go through
 * xdgDirectory(), and the application folders append fixed names to them, so a changed variable
 * shows up in every path built on it. Paths are only computed: nothing here creates a folder.
 */
#include "core/Places.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace klipta::places {

namespace {

QString xdgDirectory(const char* variable, const QString& fallbackBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        // Cleaning drops a trailing slash, so callers can append "/Klipta" directly: "/tmp/cfg/"
        // gives "/tmp/cfg/Klipta".
        return QDir::cleanPath(value);
    }
    return homeDirectory() + QLatin1Char('/') + fallbackBelowHome;
}

}  // namespace

QString homeDirectory() {
    return QDir::cleanPath(QDir::homePath());
}

QString configHome() {
    return xdgDirectory("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome() {
    return xdgDirectory("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString cacheHome() {
    return xdgDirectory("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

QString appConfigDirectory() {
    return configHome() + QStringLiteral("/Klipta");
}

QString appDataDirectory() {
    return dataHome() + QStringLiteral("/Klipta");
}

QString backgroundsDirectory() {
    return appDataDirectory() + QStringLiteral("/Backgrounds");
}

QString modelsDirectory() {
    return appDataDirectory() + QStringLiteral("/Models");
}

QString appCacheDirectory() {
    return cacheHome() + QStringLiteral("/Klipta");
}

QString downloadsDirectory() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // writableLocation() may name a folder that does not exist, hence the check on disk.
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) {
        return QDir::cleanPath(downloads);
    }
    return homeDirectory();
}

}  // namespace klipta::places
