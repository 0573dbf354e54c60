#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace klipta::imageresolution {

// The horizontal resolution a PNG (pHYs in metres) or JPEG (JFIF density in
// inches or centimetres) file records, in dots per inch; nothing when the
// file records none, uses another unit or cannot be read. Reads only the
// start of the file.
std::optional<double> horizontalDotsPerInch(const QString& path);
// The same over the file's first bytes.
std::optional<double> horizontalDotsPerInch(const QByteArray& head);

}  // namespace klipta::imageresolution
