#pragma once

#include <cstdint>
#include <vector>

#include "platform/WindowOwner.h"

namespace klipta::test {

// A window's owner facts, the ones not given left unknown.
inline WindowOwner windowOwner(std::uint32_t window, qint64 serverPID = 0,
                               std::uint32_t clientLeader = 0, QByteArray applicationClass = {},
                               std::vector<std::uint32_t> transientFor = {}) {
    return WindowOwner{window, serverPID, clientLeader, std::move(applicationClass),
                       std::move(transientFor)};
}

}  // namespace klipta::test
