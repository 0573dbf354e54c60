#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/AppWaits.h"

namespace klipta::test {

// The application from the build's bundle tree, with a home of its own (its
// settings, data, save folder and agent socket all inside), killed when the
// object goes.
class LaunchedApp {
public:
    LaunchedApp() {
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home_.path());
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + "/.config");
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + "/.local/share");
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"), home_.path() + "/.cache");
        environment_.insert(QStringLiteral("KLIPTA_SOCKET"), socketPath());
        environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    ~LaunchedApp() {
        for (QProcess* process : {&second_, &first_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    LaunchedApp(const LaunchedApp&) = delete;
    LaunchedApp& operator=(const LaunchedApp&) = delete;

    static QString program() { return QStringLiteral(KLIPTA_BUILD_DIR "/bin/klipta-app"); }
    static QString tool() { return QStringLiteral(KLIPTA_BUILD_DIR "/libexec/klipta/klipta"); }
    QString socketPath() const { return home_.path() + QStringLiteral("/agent.sock"); }
    QString home() const { return home_.path(); }

    QProcess& start(QProcess& process,
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        process.setProcessEnvironment(environment_);
        process.setProcessChannelMode(channels);
        process.start(program(), {});
        return process;
    }
    void writeSettings(const QByteArray& json) {
        QDir().mkpath(home_.path() + "/.config/Klipta");
        QFile file(home_.path() + "/.config/Klipta/settings.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    // Settings under which every capture is saved at once into a folder of
    // this home, without a preview and with the agent interface off; the
    // folder, made here.
    QString saveEveryCaptureAtOnce() {
        const QString folder = home() + QStringLiteral("/shots");
        QDir().mkpath(folder);
        writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
            "labs.agentCLI.enabled": false, "capture.after.showPreview": false,
            "capture.after.save": true, "capture.saveDirectoryPath": "%1"})")
                          .arg(folder)
                          .toUtf8());
        return folder;
    }
    // Sets a variable of the application's environment for the next start.
    void setEnvironment(const QString& name, const QString& value) {
        environment_.insert(name, value);
    }
    void removeEnvironment(const QString& name) { environment_.remove(name); }
    const QProcessEnvironment& environment() const { return environment_; }
    QProcess& first() { return first_; }
    QProcess& second() { return second_; }

    // Runs the command-line tool against this instance; its exit code.
    int runTool(const QStringList& arguments) const {
        QProcess tool;
        tool.setProcessEnvironment(environment_);
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(LaunchedApp::tool(), arguments);
        if (!tool.waitForFinished(kAppWaitMs)) {
            tool.kill();
            return -1;
        }
        return tool.exitCode();
    }

    static bool busNameTaken() {
        auto* bus = QDBusConnection::sessionBus().interface();
        return bus != nullptr && bus->isServiceRegistered(QStringLiteral("app.klipta.Klipta"));
    }

private:
    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess first_;
    QProcess second_;
};

}  // namespace klipta::test
