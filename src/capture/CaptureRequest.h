#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include <QList>

#include "capture/CaptureSelection.h"
#include "capture/WindowListEntry.h"
#include "core/CaptureTypes.h"
#include "platform/ScreenContent.h"

namespace klipta {

// What one capture is asked for: the finished selection, how the picture is
// dressed, and what the caller read of the screen while the person chose.
// Every field but the selection has a default that means "nothing known
// beforehand": the engine then reads what it needs live. (Each member has an
// initializer so that a request may name only the fields it sets.)
struct CaptureRequest {
    CaptureSelection selection{};
    // The background the picture is composed onto. By default none: the
    // bare picture.
    BackgroundOptions background{};
    // Whether a window captured alone on no background keeps the margins its
    // client draws its shadow into. Off by default.
    bool includeWindowShadow = false;
    // The displays and windows read when the selection started. Nothing:
    // read again where a capture needs them.
    std::optional<ScreenContent> preloadedContent{};
    // The displays frozen under the overlay, cut for region and smart
    // selections. Empty: regions are read live, and a smart selection fails.
    QList<FrozenDisplaySnapshot> frozenDisplays{};
    // The windows on screen when the selection started, front to back; a
    // region is put over the real desktop only when its window is among
    // them and nothing listed before it covers the region.
    QList<WindowListEntry> initialOnScreenEntries{};
    // Windows of this process (the frozen overlay's cover) that must stay out
    // of a live read: with any, the whole application is left out and the
    // screen is read afresh. Empty: the windows of this process the screen
    // lists are left out.
    std::set<std::uint32_t> excludingWindowIDs{};
    // Whether a bare region cut from a frozen display may share the frozen
    // picture's pixels instead of copying them. The picture then lives as
    // long as the result: for a capture that is saved or copied and let go,
    // where the copy would cost more than the encoding (on fresh memory,
    // tens of milliseconds for a large region), and for one an editor shows,
    // which it would keep from its first frame. Off by default.
    bool shareFrozenPixels = false;
};

}  // namespace klipta
