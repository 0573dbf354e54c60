#pragma once

#include <QtGlobal>

namespace klipta {

// The frozen picture of one display kept on the display server, as it was the
// moment it was taken. The overlay's window shows it darkened without its
// pixels passing through this process: the server paints it as the window's
// background on map and on every expose, before the window's own painting
// arrives. Any thread.
class FrozenServerPicture {
public:
    virtual ~FrozenServerPicture() = default;

    // Makes the server paint the picture, darkened by black at `dimAlpha`,
    // as the background of `window` (a window of this process covering the
    // picture's display pixel for pixel). Done when it returns: a map made
    // on any connection afterwards shows it. False, with nothing changed,
    // when the window does not match the picture (size, depth) or the server
    // refused.
    virtual bool showDimmedUnder(quint32 window, double dimAlpha) const = 0;
    // The window's background is nothing again: its own painting covers
    // every pixel, and the darkened copy goes from the server's memory.
    virtual void clearBackground(quint32 window) const = 0;
};

}  // namespace klipta
