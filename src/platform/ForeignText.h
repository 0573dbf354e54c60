#pragma once

#include <QByteArrayView>
#include <QString>

namespace klipta::foreigntext {

// Longest text kept from another client (window titles, class names, process
// names). Long enough for any real title, short enough that a hostile client
// cannot flood a log line, a banner or a JSON answer.
inline constexpr qsizetype kMaxLength = 256;

// Turns bytes that another X client or /proc handed us into text that is
// safe to show, log or serialise: malformed UTF-8 becomes U+FFFD, control
// characters (C0, DEL, C1, line and paragraph separators) and bidirectional
// formatting characters are dropped, surrounding white space is trimmed and
// the result is cut to `maxLength` UTF-16 units without splitting a
// surrogate pair.
QString cleanUtf8(QByteArrayView utf8, qsizetype maxLength = kMaxLength);

// The same for text that is already decoded (Latin-1 properties, for
// example).
QString clean(const QString& text, qsizetype maxLength = kMaxLength);

}  // namespace klipta::foreigntext
