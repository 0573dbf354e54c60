// A client of its own for the X11 tests: shows plain, undecorated windows
// that belong to another process, as the capture engine never offers this
// process's own windows as candidates.
//
//   klipta_foreign_windows [--no-pid] [--class NAME] [--leader] [--transient]
//                          WxH+X+Y/RRGGBB ...
//
// The options set the properties that tell an application apart, as
// applications set them or leave them out:
//   --no-pid     no _NET_WM_PID (otherwise this process's pid as it sees it,
//                which is 1 when it runs first in a pid namespace of its own)
//   --class      the class part of WM_CLASS (default KliptaForeign)
//   --leader     WM_CLIENT_LEADER on every window: the first window
//   --transient  every window after the first is transient for the first
//
// Prints each window's id (decimal, one a line) once all are mapped, then
// keeps them on screen until its standard input closes or it is killed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "foreign windows: no X server\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t motifHints = atom(c, "_MOTIF_WM_HINTS");
    const xcb_atom_t clientLeader = atom(c, "WM_CLIENT_LEADER");
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    bool setPid = true;
    bool leader = false;
    bool transient = false;
    std::string wmClass = std::string("klipta-foreign") + '\0' + "KliptaForeign" + '\0';

    std::vector<xcb_window_t> windows;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-pid") {
            setPid = false;
            continue;
        }
        if (option == "--leader") {
            leader = true;
            continue;
        }
        if (option == "--transient") {
            transient = true;
            continue;
        }
        if (option == "--class" && i + 1 < argc) {
            wmClass = std::string("klipta-foreign") + '\0' + argv[++i] + '\0';
            continue;
        }
        unsigned width = 0, height = 0, rgb = 0;
        int x = 0, y = 0;
        if (std::sscanf(argv[i], "%ux%u+%d+%d/%x", &width, &height, &x, &y, &rgb) != 5) {
            std::fprintf(stderr, "foreign windows: bad window %s\n", argv[i]);
            return 2;
        }
        const xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t values[] = {rgb};  // a true-colour visual: the pixel is the colour
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        if (setPid) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
        const xcb_window_t first = windows.empty() ? w : windows.front();
        if (leader) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, clientLeader, XCB_ATOM_WINDOW, 32, 1,
                                &first);
        }
        if (transient && first != w) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WINDOW, 32, 1, &first);
        }
        // No decorations, so the frame the window manager reports is the window.
        const std::uint32_t motif[5] = {2, 0, 0, 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, motifHints, motifHints, 32, 5, motif);
        // The place and size were asked for by the user: keep them.
        std::uint32_t sizeHints[18] = {};
        sizeHints[0] = 1 | 2;  // USPosition | USSize
        sizeHints[1] = static_cast<std::uint32_t>(x);
        sizeHints[2] = static_cast<std::uint32_t>(y);
        sizeHints[3] = width;
        sizeHints[4] = height;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip
    for (xcb_window_t w : windows) {
        std::printf("%u\n", w);
    }
    std::fflush(stdout);

    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    xcb_disconnect(c);
    return 0;
}
