/*
 * Feeds raw bytes and decoded strings through the text cleaning functions and compares the results
 * exactly. One table covers what is kept, replaced, dropped or trimmed, and separate cases cover
 * the length limit and broken UTF-16. Dropping an escape character removes that character alone,
 * so the printable rest of its sequence stays in the expected text.
 */
#include <gtest/gtest.h>

#include "platform/ForeignText.h"

namespace klipta {
namespace {

struct Case {
    const char* name;
    // A row with an embedded NUL passes its size, since conversion from a plain literal ends at
    // the first NUL: "Navigator", the NUL and "Firefox" make 9 + 1 + 7 = 17 bytes.
    QByteArray input;
    QString expected;
};

TEST(ForeignTextTest, CleansWhatOtherClientsHandUs) {
    const Case cases[] = {
        {"plain text stays", "xterm", QStringLiteral("xterm")},
        {"Chinese stays", "终端 — 编辑", QStringLiteral("终端 — 编辑")},
        {"emoji stays whole", "a\xF0\x9F\x98\x80z", QString::fromUtf8("a\xF0\x9F\x98\x80z")},
        {"malformed bytes become replacement",
         QByteArray("ab\xFF\xFE"
                    "c",
                    5),
         QStringLiteral("ab\uFFFD\uFFFDc")},
        {"newline, tab and escape dropped", "evil\n\tname\x1b[31m", QStringLiteral("evilname[31m")},
        {"C1 control dropped",
         "a\xC2\x85"
         "b",
         QStringLiteral("ab")},
        {"right-to-left override dropped", "invoice\xE2\x80\xAEgpj.exe",
         QStringLiteral("invoicegpj.exe")},
        {"isolates and marks dropped", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F",
         QStringLiteral("x")},
        {"stops at the first NUL", QByteArray("Navigator\0Firefox", 17),
         QStringLiteral("Navigator")},
        {"white space trimmed", "  title  ", QStringLiteral("title")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foreigntext::cleanUtf8(QByteArrayView(c.input)), c.expected) << c.name;
    }
}

TEST(ForeignTextTest, BoundsTheLengthWithoutSplittingASurrogatePair) {
    EXPECT_EQ(foreigntext::cleanUtf8(QByteArray(10000, 'a')).size(), foreigntext::kMaxLength);

    // Three letters then an emoji (two UTF-16 units): a cut at 4 would split it.
    const QByteArray text = "abc\xF0\x9F\x98\x80";
    EXPECT_EQ(foreigntext::cleanUtf8(QByteArrayView(text), 4), QStringLiteral("abc"));
    // Three letters and two surrogate units make exactly 5, so a text as long as the limit is kept
    // whole.
    EXPECT_EQ(foreigntext::cleanUtf8(QByteArrayView(text), 5), QString::fromUtf8(text));
}

TEST(ForeignTextTest, LoneSurrogatesInDecodedTextBecomeReplacement) {
    QString text = QStringLiteral("a");
    // A high surrogate followed by a letter instead of its low half.
    text.append(QChar(0xD800));
    text.append(QStringLiteral("b"));
    EXPECT_EQ(foreigntext::clean(text), QStringLiteral("a\uFFFDb"));
}

}  // namespace
}  // namespace klipta
