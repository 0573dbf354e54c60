#pragma once

#include <QString>

// The texts with which the model's download, installation and loading fail
// on the Labs page: a short Chinese cause, the system's own words after it.
namespace klipta::smartselection::model {

// An errno value: "磁盘空间不足（No space left on device）". A cause without a
// Chinese text of its own shows the system's words alone.
QString systemErrorText(int code);

}  // namespace klipta::smartselection::model
