#include "platform/ForeignText.h"

#include <QStringDecoder>

namespace klipta::foreigntext {
namespace {

bool isDropped(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        return true;  // C0, DEL, C1
    }
    switch (c) {
        case 0x061C:  // Arabic letter mark
        case 0x200E:  // left-to-right mark
        case 0x200F:  // right-to-left mark
        case 0x2028:  // line separator
        case 0x2029:  // paragraph separator
            return true;
        default:
            break;
    }
    return (c >= 0x202A && c <= 0x202E)      // embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069);  // isolates
}

}  // namespace

QString clean(const QString& text, qsizetype maxLength) {
    QString out;
    out.reserve(std::min(text.size(), maxLength));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        char32_t code = ch.unicode();
        qsizetype units = 1;
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(ch, text.at(i + 1));
            units = 2;
        } else if (ch.isSurrogate()) {
            code = QChar::ReplacementCharacter;  // a lone half is not text
        }
        if (!isDropped(code)) {
            if (units == 2) {
                out.append(ch);
                out.append(text.at(i + 1));
            } else {
                out.append(QChar(static_cast<char16_t>(code)));
            }
        }
        i += units - 1;
    }
    out = out.trimmed();
    if (out.size() > maxLength) {
        qsizetype cut = std::max<qsizetype>(maxLength, 0);
        if (cut > 0 && out.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        out.truncate(cut);
    }
    return out;
}

QString cleanUtf8(QByteArrayView utf8, qsizetype maxLength) {
    // Stop at the first NUL: X string properties may carry several strings
    // (WM_CLASS) or trailing padding.
    const qsizetype nul = utf8.indexOf('\0');
    if (nul >= 0) {
        utf8 = utf8.first(nul);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(utf8);
    return clean(decoded, maxLength);
}

}  // namespace klipta::foreigntext
