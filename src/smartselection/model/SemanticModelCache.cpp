/*
 * Keeps loaded models in one map behind one mutex; lookups hand out shared pointers, so a model in
 * use outlives its removal from the map.
 */
#include "smartselection/model/SemanticModelCache.h"

#include <mutex>

#include <QHash>

namespace klipta::smartselection::model {

namespace {

struct Store {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<SemanticModel>> models;
};

Store& instance() {
    // Built on the first call, which the language makes thread-safe.
    static Store shared;
    return shared;
}

}  // namespace

std::shared_ptr<SemanticModel> findCachedModel(const QString& key) {
    Store& s = instance();
    std::lock_guard lock(s.mutex);
    // An unknown key gives a null pointer.
    return s.models.value(key);
}

void cacheModel(const QString& key, std::shared_ptr<SemanticModel> model) {
    Store& s = instance();
    std::lock_guard lock(s.mutex);
    // Replaces a model already stored under this key.
    s.models.insert(key, std::move(model));
}

void clearModelCache() {
    // Models are released outside the lock: a network may take a while to free.
    QHash<QString, std::shared_ptr<SemanticModel>> dropped;
    {
        Store& s = instance();
        std::lock_guard lock(s.mutex);
        dropped.swap(s.models);
    }
}

}  // namespace klipta::smartselection::model
