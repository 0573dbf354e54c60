#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace klipta::test {

// What `work` leaves in the log: the toolkit's messages, then every line
// written to the process's standard error meanwhile, where a decoding library
// prints its complaints itself.
inline QStringList logOf(const std::function<void()>& work) {
    static std::mutex lock;
    static QStringList messages;
    {
        const std::lock_guard<std::mutex> guard(lock);
        messages.clear();
    }
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            const std::lock_guard<std::mutex> guard(lock);
            messages << message;
        });
    QTemporaryFile written;
    EXPECT_TRUE(written.open());
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(written.handle(), 2);
    work();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    qInstallMessageHandler(previous);
    QStringList lines;
    {
        const std::lock_guard<std::mutex> guard(lock);
        lines = messages;
    }
    QFile readBack(written.fileName());
    EXPECT_TRUE(readBack.open(QIODevice::ReadOnly));
    for (const QByteArray& line : readBack.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines << QString::fromLocal8Bit(line);
        }
    }
    return lines;
}

}  // namespace klipta::test
