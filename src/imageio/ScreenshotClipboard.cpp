#include "imageio/ScreenshotClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

namespace klipta {

namespace {

const QString kPngType = QStringLiteral("image/png");

// The system clipboard has no change count of its own here: count the
// changes it announces.
struct SystemClipboardCounter {
    qint64 count = 0;
    QMetaObject::Connection connection;

    SystemClipboardCounter() {
        if (QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr) {
            connection = QObject::connect(clipboard, &QClipboard::dataChanged, [this] { ++count; });
        }
    }
    ~SystemClipboardCounter() { QObject::disconnect(connection); }
    SystemClipboardCounter(const SystemClipboardCounter&) = delete;
    SystemClipboardCounter& operator=(const SystemClipboardCounter&) = delete;
};

}  // namespace

ScreenshotClipboard::ScreenshotClipboard() {
    auto counter = std::make_shared<SystemClipboardCounter>();
    changeCount_ = [counter] { return counter->count; };
    writePng_ = [counter](const QByteArray& png) {
        QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
        if (!clipboard) {
            return false;
        }
        auto* mime = new QMimeData;
        mime->setData(kPngType, png);
        clipboard->setMimeData(mime);
        // Our own write is a change too, whether or not the clipboard
        // announces it before returning.
        ++counter->count;
        const QMimeData* now = clipboard->mimeData();
        return now && now->hasFormat(kPngType);
    };
}

ScreenshotClipboard::ScreenshotClipboard(ChangeCountFunction changeCount, WritePngFunction writePng)
    : changeCount_(std::move(changeCount)), writePng_(std::move(writePng)) {
}

ScreenshotClipboard::Request ScreenshotClipboard::makeRequest() {
    const QUuid id = QUuid::createUuid();
    latestRequest_ = id;
    return Request{id, changeCount_()};
}

ScreenshotClipboard::Outcome ScreenshotClipboard::write(const QByteArray& png,
                                                        const Request& request) {
    if (!latestRequest_ || *latestRequest_ != request.id) {
        return Outcome::stale;
    }
    if (changeCount_() != request.changeCount) {
        return Outcome::stale;
    }
    // Used up before the write: a refused write needs a new request.
    latestRequest_.reset();
    return writePng_(png) ? Outcome::written : Outcome::failed;
}

}  // namespace klipta
