/*
 * Sets up memory that this process and the X server both map, as a memory file or a System V
 * segment. query picks the transport, and attach tries just that one, without falling back to the
 * other. Both ways map the memory here first and then attach it with a checked request, so that a
 * refusal comes back as an error and the mapping can be undone. A Segment does not clean up after
 * itself: its holder must end it once, with detach or unmap.
 */
#include "platform/X11SharedMemory.h"

#include <cstdint>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/XcbConnection.h"

namespace klipta::x11shm {

namespace {

// Descriptors travel only over a local socket; on any other connection
// libxcb would close the connection trying to send one.
bool passesDescriptors(xcb_connection_t* c) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&address),
                       &length) == 0 &&
           address.ss_family == AF_UNIX;
}

std::optional<Segment> attachMemoryFile(xcb_connection_t* c, std::size_t size) {
    const int fd = memfd_create("klipta-x11-shm", MFD_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    void* memory = MAP_FAILED;
    // A new memory file is empty, and touching a mapping beyond the end of its file kills the
    // process with SIGBUS, so it gets its size before it is mapped.
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // Reached when either sizing or mapping failed; the descriptor has not been handed to libxcb
    // yet, so it is closed here.
    if (memory == MAP_FAILED) {
        close(fd);
        return std::nullopt;
    }
    const xcb_shm_seg_t id = xcb_generate_id(c);
    // libxcb closes the descriptor once it has sent it; the mapping here
    // keeps the memory.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_fd_checked(c, id, fd, 0)));
    // No error alone does not prove success, since xcb_request_check also returns null on a broken
    // connection.
    if (error || xcb_connection_has_error(c) != 0) {
        munmap(memory, size);
        return std::nullopt;
    }
    return Segment{id, memory, size, false};
}

std::optional<Segment> attachSystemV(xcb_connection_t* c, std::size_t size) {
    const int shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId < 0) {
        return std::nullopt;
    }
    void* memory = shmat(shmId, nullptr, 0);
    // Marked before anything can wait: from here on the system frees it with
    // the last detach, whatever becomes of this process.
    shmctl(shmId, IPC_RMID, nullptr);
    // shmat reports failure as -1, not null. The segment is already marked for removal, so nothing
    // is left to undo.
    if (memory == reinterpret_cast<void*>(-1)) {
        return std::nullopt;
    }
    const xcb_shm_seg_t id = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, id, static_cast<std::uint32_t>(shmId), 0)));
    if (error) {
        shmdt(memory);
        return std::nullopt;
    }
    return Segment{id, memory, size, true};
}

}  // namespace

Support query(xcb_connection_t* c, bool descriptors) {
    Support support;
    // Support starts out as no transport and no shared pixmaps, so an early return means shared
    // memory is unavailable.
    if (!hasExtension(c, &xcb_shm_id,
                      "pixels travel through the connection, frozen pictures stay in the "
                      "server's own pixmaps")) {
        return support;
    }
    XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!version) {
        return support;
    }
    // Version 1.1 fails this test; 1.2 and 2.0 pass.
    const bool takesDescriptors =
        version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2);
    // SystemV is also the choice when descriptors are ruled out, without proof that the server can
    // attach such a segment; attach finds that out.
    support.transport = descriptors && takesDescriptors && passesDescriptors(c)
                            ? Transport::Descriptor
                            : Transport::SystemV;
    support.sharedPixmaps =
        version->shared_pixmaps && version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    return support;
}

std::optional<Segment> attach(xcb_connection_t* c, std::size_t size, Transport transport) {
    switch (transport) {
        case Transport::Descriptor:
            return attachMemoryFile(c, size);
        case Transport::SystemV:
            return attachSystemV(c, size);
        case Transport::None:
            break;
    }
    return std::nullopt;
}

// The server has a mapping of its own, so unmapping here is fine even before it has handled the
// request.
void detach(xcb_connection_t* c, const Segment& segment) {
    xcb_shm_detach(c, segment.id);
    unmap(segment);
}

void unmap(const Segment& segment) {
    if (segment.systemV) {
        shmdt(segment.memory);
    } else {
        munmap(segment.memory, segment.size);
    }
}

void populateWritable(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounded inwards to whole pages, so neighbouring memory is left alone. With 4096-byte pages,
    // data at 0x1010 and 0x3000 bytes, begin is 0x2000 and end 0x4000: two pages are populated and
    // the partial ones at the edges fault on first use.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    // A range inside one page can put end below begin, and the unsigned difference would then be
    // huge.
    if (end > begin) {
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace klipta::x11shm
