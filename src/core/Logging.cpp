/*
 * Defines the logging categories under one shared name prefix.
 */
#include "core/Logging.h"

// QtInfoMsg keeps debug messages off unless a logging rule enables them.
Q_LOGGING_CATEGORY(lcCapture, KLIPTA_IDENTIFIER ".capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindowFocus, KLIPTA_IDENTIFIER ".window-focus", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAgent, KLIPTA_IDENTIFIER ".agent", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAgentIpc, KLIPTA_IDENTIFIER ".agent-ipc", QtInfoMsg)
