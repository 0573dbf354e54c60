#pragma once

#include <QString>

// The parts of smart selection that need large libraries most sessions never
// use (the model runtime's OpenCV dnn, the vision analysis's OpenCV, the
// network stack of the model download, the model archive's libzip, the
// accessibility trees' libatspi) are shared objects of their own in
// <bundle root>/lib/klipta, loaded the first time they are asked for, so that
// the application does not map them at start.
namespace klipta::smartselection::detection {

// The folder the modules are loaded from; by default the lib/klipta folder of
// the running executable's bundle. Set before the first use (tests point it
// at the build folder's bundle tree).
void setModuleDirectory(const QString& directory);
QString moduleDirectory();

// The entry point `symbol` of the module `fileName`, loaded on the first call
// and kept for the life of the process. Null, with the reason in `error`,
// when the module cannot be loaded or lacks the entry. Thread-safe.
void* moduleEntry(const char* fileName, const char* symbol, QString* error = nullptr);

}  // namespace klipta::smartselection::detection
