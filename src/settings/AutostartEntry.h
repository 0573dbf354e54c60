#pragma once

#include <QString>

namespace klipta {

// Whether the application starts when the user logs in.
enum class AutostartStatus { notRegistered, enabled, notFound };

// The application's own start-at-login entry. Register and unregister answer
// an error text for the user, empty on success.
class AutostartEntry {
public:
    virtual ~AutostartEntry() = default;
    virtual AutostartStatus status() const = 0;
    virtual QString registerItem() = 0;
    virtual QString unregisterItem() = 0;
};

// The entry as the desktops read it: the file
// <config home>/autostart/app.klipta.Klipta.desktop, a copy of the
// application's own desktop entry (when the installed tree carries one)
// whose command is the application executable. It is written whole or not at
// all. "Not found" means there is no executable to start.
class XdgAutostartEntry final : public AutostartEntry {
public:
    // `applicationEntryPath` may name a missing file: a built-in entry is
    // used then.
    XdgAutostartEntry(QString configHome, QString executablePath, QString applicationEntryPath);

    // Over $XDG_CONFIG_HOME (else ~/.config), the running executable and the
    // entry in <bundle root>/share/applications.
    static XdgAutostartEntry forCurrentProcess();

    static constexpr const char* kFileName = "app.klipta.Klipta.desktop";

    QString entryPath() const;

    AutostartStatus status() const override;
    QString registerItem() override;
    QString unregisterItem() override;

    // The autostart entry for `executablePath`, based on `applicationEntry`
    // (the application's desktop entry, or empty for the built-in one).
    static QByteArray autostartEntry(const QByteArray& applicationEntry,
                                     const QString& executablePath);
    // `path` as one argument of a desktop entry's Exec key.
    static QString quotedExecArgument(const QString& path);

private:
    QString configHome_;
    QString executablePath_;
    QString applicationEntryPath_;
};

}  // namespace klipta
