#pragma once

#include <cstddef>
#include <optional>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace klipta {

// Memory this process shares with the X server (MIT-SHM), for reading pixels
// and for pixmaps the server keeps in it.
//
// Where the server takes file descriptors (MIT-SHM 1.2 over a local socket)
// the memory is an anonymous memory file: the system frees it once this
// process and the server have both let go, however this process ends.
// Elsewhere it is a System V segment, marked for removal as soon as it is
// mapped here and before the server hears of it (Linux lets the server attach
// a marked segment): the system frees it with the last detach, also when this
// process is killed. Only a kill in the two system calls between making the
// segment and marking it can leave one behind. Any thread.
namespace x11shm {

enum class Transport {
    None,        // no shared memory with this server
    Descriptor,  // memory files handed over as file descriptors
    SystemV,     // System V segments named by their id
};

struct Support {
    Transport transport = Transport::None;
    // Whether the server makes pixmaps in segments, laid out as Z pixmaps.
    bool sharedPixmaps = false;
};

// What the server offers this connection; with `descriptors` off, System V
// segments even where the server takes descriptors. One round trip.
Support query(xcb_connection_t* c, bool descriptors = true);

struct Segment {
    xcb_shm_seg_t id = XCB_NONE;
    void* memory = nullptr;
    std::size_t size = 0;
    bool systemV = false;
};

// A segment of `size` bytes mapped here and attached to the server, or
// nothing when either side refuses (a server on another machine cannot
// attach memory of this one).
std::optional<Segment> attach(xcb_connection_t* c, std::size_t size, Transport transport);

// Asks the server to let the segment go (not flushed) and unmaps it here.
void detach(xcb_connection_t* c, const Segment& segment);

// Unmaps the segment here only: the server let go already (the connection
// closed, or it was detached before).
void unmap(const Segment& segment);

// Maps the pages of [data, data + bytes) writable here in one call. Memory
// the server has just written (a fresh segment) is not yet mapped in this
// process, and one fault per 4 KB page costs more than a pass over the
// pixels. Best effort: without the call (kernels before 5.14) the first
// writes fault the pages one by one.
void populateWritable(void* data, std::size_t bytes);

}  // namespace x11shm

}  // namespace klipta
