#pragma once

#include "smartselection/model/ModelServices.h"

namespace klipta::test {

// A model manager whose state the test sets; it records the operations asked
// of it and changes its state only through setState() (and what the test
// hands each operation, when given).
class FakeSmartSelectionModelManager final : public smartselection::ModelManaging {
public:
    using smartselection::ModelManaging::ModelManaging;

    int refreshes = 0;
    int downloads = 0;
    int downloadsIfNeeded = 0;
    int cancels = 0;
    int removals = 0;
    bool removable = false;
    bool downloadAddress = true;
    // Run by the operation of the same name after it was counted.
    std::function<void()> onRefresh, onDownload, onDownloadIfNeeded, onCancel, onRemove;

    void setState(State state) {
        state_ = std::move(state);
        Q_EMIT stateChanged();
    }

    State state() const override { return state_; }
    bool canRemoveDownloadedModel() const override { return removable; }
    bool hasDownloadAddress() const override { return downloadAddress; }
    void refreshStatus() override {
        ++refreshes;
        run(onRefresh);
    }
    void startDownload() override {
        ++downloads;
        run(onDownload);
    }
    void startDownloadIfNeeded() override {
        ++downloadsIfNeeded;
        run(onDownloadIfNeeded);
    }
    void cancelDownload() override {
        ++cancels;
        run(onCancel);
    }
    void removeInstalledModel() override {
        ++removals;
        run(onRemove);
    }

private:
    static void run(const std::function<void()>& fn) {
        if (fn) {
            fn();
        }
    }

    State state_;
};

}  // namespace klipta::test
