#pragma once

#include "platform/FolderWatcher.h"

namespace klipta {

// A watcher that only reports what the test says; it records what it follows.
class FakeFolderWatcher final : public FolderWatcher {
    Q_OBJECT

public:
    using FolderWatcher::FolderWatcher;

    bool watch(const QString& path) override {
        path_ = path;
        ++watchCount;
        return true;
    }
    void stop() override { path_.clear(); }
    QString path() const override { return path_; }
    bool isWatchingFolder() const override { return !path_.isEmpty(); }

    // Reports a change, as the folder would.
    void fire() { Q_EMIT changed(); }

    int watchCount = 0;

private:
    QString path_;
};

}  // namespace klipta
