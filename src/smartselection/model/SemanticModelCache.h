#pragma once

#include <memory>

#include <QString>

namespace klipta {

// A loaded semantic model (network and description); defined with the
// provider that runs it.
class SmartSelectionSemanticModel;

}  // namespace klipta

namespace klipta::model {

// The process-wide store of loaded semantic models, by model key (the model
// folder's clean path). Loading a network is slow, so every provider and the
// pre-warm share what was loaded; the model manager empties the store after
// it installed or removed a model. Thread-safe.
std::shared_ptr<SmartSelectionSemanticModel> findCachedModel(const QString& key);
void cacheModel(const QString& key, std::shared_ptr<SmartSelectionSemanticModel> model);
void clearModelCache();

}  // namespace klipta::model
