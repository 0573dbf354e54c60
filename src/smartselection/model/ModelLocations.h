#pragma once

#include <QString>

// Where the downloaded semantic model lives and what counts as a model. The
// resolution of the model and its manager both use these, so they always
// look at the same place with the same rule.
namespace klipta::smartselection::model {

// The name of a model folder, wherever it lies.
inline constexpr char kModelDirectoryName[] = "ui-groups-detection.mlmodelc";
// The two files every model folder holds: the network and its description.
inline constexpr char kNetworkFileName[] = "model.onnx";
inline constexpr char kDescriptionFileName[] = "model.json";

// $XDG_DATA_HOME/Klipta/Models (~/.local/share when unset). Not created.
QString modelsRootDirectory();
// modelsRootDirectory()/ui-groups-detection.mlmodelc.
QString downloadedModelDirectory();
// An existing folder holding entries named model.onnx and model.json.
bool isValidModelDirectory(const QString& path);

}  // namespace klipta::smartselection::model
