#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QUuid>

namespace klipta {

// Puts a screenshot on the clipboard only when that cannot overwrite anything
// newer. A copy is asked for at one moment and written later, after the
// background encoding; meanwhile the user may copy something else or ask for
// another copy. So each copy first takes a request, which records who asked
// last and the clipboard's change count at that moment, and the write happens
// only while that request is still the latest and the count unchanged.
//
// Main thread only.
class ScreenshotClipboard {
public:
    struct Request {
        QUuid id;
        qint64 changeCount = 0;

        friend bool operator==(const Request&, const Request&) = default;
    };

    enum class Outcome {
        written,  // the clipboard took the PNG
        stale,    // nothing written: a newer request, a used request, or a changed clipboard
        failed,   // the request was valid but the clipboard refused the data
    };

    using ChangeCountFunction = std::function<qint64()>;
    using WritePngFunction = std::function<bool(const QByteArray&)>;

    // The system clipboard: its change count is our own counter, raised on
    // every change the clipboard announces and on our own writes; a write
    // replaces the clipboard with one "image/png" item.
    ScreenshotClipboard();
    // Other functions, for running without the system clipboard.
    ScreenshotClipboard(ChangeCountFunction changeCount, WritePngFunction writePng);

    // A new request; every request taken before it is stale from now on.
    Request makeRequest();
    // Writes `png` when `request` is still the latest and the clipboard has
    // not changed since it was taken. The request is used up by a write that
    // passes both checks, even when the clipboard then refuses the data.
    Outcome write(const QByteArray& png, const Request& request);

private:
    std::optional<QUuid> latestRequest_;
    ChangeCountFunction changeCount_;
    WritePngFunction writePng_;
};

}  // namespace klipta
