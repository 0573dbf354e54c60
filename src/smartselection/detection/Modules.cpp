/*
 * Loads shared objects on demand and looks up their symbols by name. One process-wide table,
 * guarded by a mutex, holds the folder and the open handles, so later requests for a module skip
 * the load. The folder matters only while a module has no handle; changing it afterwards leaves
 * loaded modules as they are.
 */
#include "smartselection/detection/Modules.h"

#include <dlfcn.h>
#include <mutex>

#include <QHash>

#include "core/BundleInfo.h"

namespace klipta::smartselection::detection {

namespace {

struct Loaded {
    std::mutex mutex;
    QString directory;
    // Modules are never unloaded: code of theirs may still run on a worker.
    QHash<QString, void*> handles;
};

Loaded& loaded() {
    static Loaded instance;
    return instance;
}

QString defaultDirectory() {
    return BundleInfo::current().rootPath() + QStringLiteral("/lib/klipta");
}

}  // namespace

void setModuleDirectory(const QString& directory) {
    Loaded& l = loaded();
    std::lock_guard lock(l.mutex);
    l.directory = directory;
}

QString moduleDirectory() {
    Loaded& l = loaded();
    std::lock_guard lock(l.mutex);
    if (l.directory.isEmpty()) {
        l.directory = defaultDirectory();
    }
    return l.directory;
}

void* moduleEntry(const char* fileName, const char* symbol, QString* error) {
    // Fetched before the lock is taken, because moduleDirectory() locks the same non-recursive
    // mutex.
    const QString folder = moduleDirectory();
    Loaded& l = loaded();
    std::lock_guard lock(l.mutex);
    const QString name = QString::fromLatin1(fileName);
    void* handle = l.handles.value(name);
    if (!handle) {
        const QByteArray path = (folder + QLatin1Char('/') + name).toLocal8Bit();
        // Only the module's own entry point is exported, and it is resolved
        // now, not on first call.
        handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        // A failed load is not recorded, so the next call tries again.
        if (!handle) {
            if (error) {
                *error = QString::fromLocal8Bit(::dlerror());
            }
            return nullptr;
        }
        // Stored before the symbol lookup, so a missing symbol still leaves the module loaded for
        // other requests.
        l.handles.insert(name, handle);
    }
    void* found = ::dlsym(handle, symbol);
    if (!found && error) {
        *error = QStringLiteral("%1 lacks %2").arg(name, QLatin1String(symbol));
    }
    return found;
}

}  // namespace klipta::smartselection::detection
