#include "smartselection/model/ModelLocations.h"

#include <QFileInfo>

#include "core/Places.h"

namespace klipta::smartselection::model {

QString modelsRootDirectory() {
    return places::modelsDirectory();
}

QString downloadedModelDirectory() {
    return modelsRootDirectory() + QLatin1Char('/') + QLatin1String(kModelDirectoryName);
}

bool isValidModelDirectory(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        return false;
    }
    // An entry of either name counts, as a file manager listing would show it.
    const auto has = [&](const char* name) {
        const QFileInfo entry(path + QLatin1Char('/') + QLatin1String(name));
        return entry.exists() || entry.isSymLink();
    };
    return has(kNetworkFileName) && has(kDescriptionFileName);
}

}  // namespace klipta::smartselection::model
