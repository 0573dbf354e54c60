/*
 * Asks QCoreApplication for the process id, with no desktop connection needed.
 */
#include "platform/DesktopFocus.h"

#include <QCoreApplication>

namespace klipta {

qint64 DesktopFocus::ownPid() {
    return QCoreApplication::applicationPid();
}

}  // namespace klipta
