/*
 * Turns the byte counts of a model download into the texts shown to the user. formatByteCount()
 * picks the unit and is shared by the progress and ready texts; downloadPercent() decides whether
 * a total is usable, and downloadText() drops both total and percentage when it is not.
 */
#include "settings/SmartModelTexts.h"

#include <algorithm>
#include <cmath>

namespace klipta::smartmodeltexts {

namespace {

// Only a text with a decimal point loses zeros: "10.0" becomes "10", while "100" from a call with
// 0 decimals must stay "100".
QString trimmedNumber(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    return text;
}

}  // namespace

QString formatByteCount(qint64 bytes) {
    const double value = double(bytes);
    const double magnitude = std::abs(value);
    if (magnitude < 1000) {
        return QString::number(bytes) + QStringLiteral(" 字节");
    }
    if (magnitude < 1000.0 * 1000) {
        return trimmedNumber(std::round(value / 1000), 0) + QStringLiteral(" KB");
    }
    if (magnitude < 1000.0 * 1000 * 1000) {
        return trimmedNumber(value / 1e6, 1) + QStringLiteral(" MB");
    }
    return trimmedNumber(value / 1e9, 2) + QStringLiteral(" GB");
}

std::optional<int> downloadPercent(qint64 receivedBytes, std::optional<qint64> totalBytes) {
    if (!totalBytes || *totalBytes < 1) {
        return std::nullopt;
    }
    // Divides as doubles, since integer division would give 0 until the end: 1300000 of 10000000
    // is 13. The clamp holds the result at 100 if more arrives than was announced.
    const double percent = std::round(double(receivedBytes) / double(*totalBytes) * 100.0);
    return int(std::clamp(percent, 0.0, 100.0));
}

QString downloadText(qint64 receivedBytes, std::optional<qint64> totalBytes) {
    const QString lead = QStringLiteral("正在下载本地语义模型… ") + formatByteCount(receivedBytes);
    const std::optional<int> percent = downloadPercent(receivedBytes, totalBytes);
    if (!percent) {
        return lead;
    }
    // A percentage exists only with a total, which is why the total can be dereferenced here.
    return lead + QStringLiteral(" / ") + formatByteCount(*totalBytes) + QStringLiteral("（") +
           QString::number(*percent) + QStringLiteral("%）");
}

QString readyText(std::optional<qint64> sizeBytes) {
    if (!sizeBytes || *sizeBytes < 1) {
        return QStringLiteral("本地语义模型已就绪");
    }
    return QStringLiteral("本地语义模型已就绪（") + formatByteCount(*sizeBytes) +
           QStringLiteral("）");
}

}  // namespace klipta::smartmodeltexts
