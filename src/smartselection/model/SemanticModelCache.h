#pragma once

#include <memory>

#include <QString>

namespace klipta::smartselection {

// A loaded semantic model (network and description); defined with the
// provider that runs it.
class SemanticModel;

}  // namespace klipta::smartselection

namespace klipta::smartselection::model {

// The process-wide store of loaded semantic models, by model key (the model
// folder's clean path). Loading a network is slow, so every provider and the
// pre-warm share what was loaded; the model manager empties the store after
// it installed or removed a model. Thread-safe.
std::shared_ptr<SemanticModel> findCachedModel(const QString& key);
void cacheModel(const QString& key, std::shared_ptr<SemanticModel> model);
void clearModelCache();

}  // namespace klipta::smartselection::model
