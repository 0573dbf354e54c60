#pragma once

#include <QLoggingCategory>

// One logging category per area, named under the application identifier, so
// that `QT_LOGGING_RULES="app.klipta.Klipta.*=true"` shows everything.
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
Q_DECLARE_LOGGING_CATEGORY(lcWindowFocus)
Q_DECLARE_LOGGING_CATEGORY(lcAgent)
Q_DECLARE_LOGGING_CATEGORY(lcAgentIpc)
