/*
 * Keeps an encoded file as views with a shared owner, so copies share the bytes until joined()
 * gathers them in one buffer.
 */
#include "imageio/EncodedFile.h"

namespace klipta {

EncodedFile::EncodedFile(std::vector<QByteArrayView> views, std::shared_ptr<const void> storage)
    : views_(std::move(views)), storage_(std::move(storage)) {
}

EncodedFile EncodedFile::fromBytes(QByteArray bytes) {
    auto storage = std::make_shared<const QByteArray>(std::move(bytes));
    // The view is taken from the shared array, not the parameter, which is gone after the return.
    return EncodedFile({QByteArrayView(*storage)}, storage);
}

qsizetype EncodedFile::size() const {
    qsizetype total = 0;
    for (const QByteArrayView& piece : views_) {
        total += piece.size();
    }
    return total;
}

QByteArray EncodedFile::joined() const {
    QByteArray out;
    out.reserve(size());
    for (const QByteArrayView& piece : views_) {
        out.append(piece);
    }
    return out;
}

}  // namespace klipta
