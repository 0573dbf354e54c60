#include "settings/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "core/AtomicFiles.h"
#include "core/BundleInfo.h"
#include "core/ErrorText.h"
#include "core/RegularFile.h"

namespace klipta {

namespace {

// A desktop entry is a few hundred bytes.
constexpr qint64 kMaxEntrySize = 256 * 1024;

constexpr const char* kBuiltInEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Klipta\n"
    "Exec=klipta-app\n"
    "Icon=app.klipta.Klipta\n"
    "Terminal=false\n";

// Every key of the main group but Exec and the autostart switches is copied;
// other groups (the desktop actions) do not belong in an autostart entry.
bool dropsFromAutostart(const QByteArray& line) {
    const QByteArray key = line.left(line.indexOf('=')).trimmed();
    return key == "Exec" || key == "TryExec" || key == "Hidden" ||
           key == "X-GNOME-Autostart-enabled" || key == "Actions";
}

}  // namespace

XdgAutostartEntry::XdgAutostartEntry(QString configHome, QString executablePath,
                                     QString applicationEntryPath)
    : configHome_(std::move(configHome)),
      executablePath_(std::move(executablePath)),
      applicationEntryPath_(std::move(applicationEntryPath)) {
}

XdgAutostartEntry XdgAutostartEntry::forCurrentProcess() {
    QString configHome =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CONFIG_HOME"));
    if (configHome.isEmpty() || QDir::isRelativePath(configHome)) {
        configHome = QDir::homePath() + QStringLiteral("/.config");
    }
    const BundleInfo bundle = BundleInfo::current();
    QString entry;
    if (bundle.isBundle()) {
        entry = bundle.rootPath() + QStringLiteral("/share/applications/") +
                QString::fromLatin1(kFileName);
    }
    return XdgAutostartEntry(configHome, QCoreApplication::applicationFilePath(), entry);
}

QString XdgAutostartEntry::entryPath() const {
    return configHome_ + QStringLiteral("/autostart/") + QString::fromLatin1(kFileName);
}

AutostartStatus XdgAutostartEntry::status() const {
    // Read on the GUI thread: without blocking, of a regular file only and
    // bounded, so a FIFO or a link to a device at the entry's place cannot
    // freeze the settings.
    const regularfile::ReadResult entry = regularfile::read(entryPath(), kMaxEntrySize);
    if (!entry.ok()) {
        return AutostartStatus::notRegistered;
    }
    // An entry switched off by hand ("Hidden=true", or the GNOME switch) does
    // not start anything.
    bool inMainGroup = false;
    for (const QByteArray& raw : entry.bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return AutostartStatus::notRegistered;
        }
    }
    if (executablePath_.isEmpty() || !QFileInfo(executablePath_).isExecutable()) {
        return AutostartStatus::notFound;
    }
    return AutostartStatus::enabled;
}

QString XdgAutostartEntry::registerItem() {
    if (executablePath_.isEmpty() || !QFileInfo(executablePath_).isExecutable()) {
        return QStringLiteral("找不到应用程序：%1").arg(executablePath_);
    }
    QByteArray application;
    if (!applicationEntryPath_.isEmpty()) {
        application = regularfile::read(applicationEntryPath_, kMaxEntrySize).bytes;
    }
    try {
        files::makePath(configHome_ + QStringLiteral("/autostart"));
        files::writeAtomically(autostartEntry(application, executablePath_), entryPath());
    } catch (...) {
        // The system's text of the failed call; nothing of a library's own.
        const QString reason = errortext::forUser(std::current_exception(), QString());
        return reason.isEmpty() ? QStringLiteral("无法写入自动启动项。")
                                : QStringLiteral("无法写入自动启动项：%1").arg(reason);
    }
    return {};
}

QString XdgAutostartEntry::unregisterItem() {
    QFile file(entryPath());
    if (!file.exists() || file.remove()) {
        return {};
    }
    return QStringLiteral("无法删除自动启动项：%1").arg(file.errorString());
}

QByteArray XdgAutostartEntry::autostartEntry(const QByteArray& applicationEntry,
                                             const QString& executablePath) {
    const QByteArray base =
        applicationEntry.contains("[Desktop Entry]") ? applicationEntry : QByteArray(kBuiltInEntry);
    QByteArray out = "[Desktop Entry]\n";
    bool inMainGroup = false;
    for (const QByteArray& raw : base.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.isEmpty() || dropsFromAutostart(line)) {
            continue;
        }
        out += line + '\n';
    }
    out += "Exec=" + quotedExecArgument(executablePath).toUtf8() + '\n';
    out += "X-GNOME-Autostart-enabled=true\n";
    return out;
}

QString XdgAutostartEntry::quotedExecArgument(const QString& path) {
    // Exec arguments with reserved characters are double-quoted, with ", `,
    // $ and \ escaped by a backslash; the value is then an ordinary string,
    // whose backslashes are escaped once more. A literal % is written %%.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument = path;
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    bool needsQuotes = false;
    for (QChar c : path) {
        if (reserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) {
        return argument;
    }
    QString quoted;
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return quoted;
}

}  // namespace klipta
