#pragma once

#include <optional>

#include <QString>

namespace klipta::smartmodeltexts {

// A file size as people read it: decimal units, bytes and kilobytes whole,
// megabytes with one decimal, gigabytes with two ("1.3 MB", "10 MB").
QString formatByteCount(qint64 bytes);

// The percentage of a download, halves away from zero, kept within 0…100;
// absent without a usable total.
std::optional<int> downloadPercent(qint64 receivedBytes, std::optional<qint64> totalBytes);

// "正在下载本地语义模型… 1.3 MB / 10 MB（13%）", or only the received size
// while no total (or a total below 1) is known.
QString downloadText(qint64 receivedBytes, std::optional<qint64> totalBytes);

// "本地语义模型已就绪（42 MB）", without the size when it is absent or below 1.
QString readyText(std::optional<qint64> sizeBytes);

}  // namespace klipta::smartmodeltexts
