// The detectors' tests load the smart-selection modules from the bundle tree
// the build folder holds, as the application loads them from its own.

#include "smartselection/detection/Modules.h"

namespace {

const bool configured = [] {
    klipta::smartselection::detection::setModuleDirectory(
        QStringLiteral(KLIPTA_BUILD_DIR "/lib/klipta"));
    return true;
}();

}  // namespace
