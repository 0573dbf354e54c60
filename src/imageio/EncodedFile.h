#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

#include "core/AtomicFiles.h"

namespace klipta {

// An encoded file in the pieces its encoder made it in: written one after
// the other (files::writeAtomically takes them as they are) they are the
// file, so a large file reaches the disk without first being copied whole
// into one buffer. The pieces stay valid while any copy of this object
// lives. Empty when the encoding failed.
class EncodedFile {
public:
    EncodedFile() = default;
    EncodedFile(std::vector<QByteArrayView> views, std::shared_ptr<const void> storage);
    static EncodedFile fromBytes(QByteArray bytes);

    bool isEmpty() const { return views_.empty(); }
    files::FilePieces pieces() const { return views_; }
    qsizetype size() const;
    QByteArray joined() const;

private:
    std::vector<QByteArrayView> views_;
    std::shared_ptr<const void> storage_;  // what the views point into
};

}  // namespace klipta
