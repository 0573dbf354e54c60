/*
 * Checks when a request taken from ScreenshotClipboard still permits a write: it must be the
 * latest one, unused, and the clipboard must not have changed since it was taken. The rules run as
 * a table of cases against an in-memory board that counts changes and records writes. The last two
 * tests go through the real QClipboard instead, so they need a running QGuiApplication and
 * overwrite what the clipboard holds.
 */
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include "imageio/ScreenshotClipboard.h"

namespace klipta {
namespace {

// A clipboard in memory: a change count that other programs can raise and
// a record of what was written.
struct FakePasteboard {
    qint64 changeCount = 0;
    bool accept = true;
    std::vector<QByteArray> writes;

    // Both callbacks keep a pointer to this board, so it must outlive the clipboard and stay where
    // it is.
    ScreenshotClipboard make() {
        return ScreenshotClipboard([this] { return changeCount; },
                                   [this](const QByteArray& png) {
                                       // Recorded before the answer is given, and the count rises
                                       // too, so a refused write still shows up in writes and
                                       // counts as a change.
                                       writes.push_back(png);
                                       ++changeCount;
                                       return accept;
                                   });
    }
};

using Outcome = ScreenshotClipboard::Outcome;

TEST(ScreenshotClipboardTest, OnlyTheLatestUnchangedRequestWrites) {
    // Each step: take requests, let others copy, write with one request.
    struct Case {
        const char* name;
        // Gets the board as well as the clipboard, so that a case can raise the count or refuse a
        // write between the steps.
        std::function<std::vector<Outcome>(ScreenshotClipboard&, FakePasteboard&)> run;
        std::vector<Outcome> expected;
        std::size_t writes;
    };
    const Case cases[] = {
        {"an older request loses to a newer one, which still writes",
         [](ScreenshotClipboard& c, FakePasteboard&) {
             const auto a = c.makeRequest();
             const auto b = c.makeRequest();
             // Braces evaluate from left to right, so A is tried before B and the outcomes line up
             // with the expected list.
             return std::vector{c.write("A", a), c.write("B", b)};
         },
         {Outcome::stale, Outcome::written},
         1},
        {"another program copied after the request",
         [](ScreenshotClipboard& c, FakePasteboard& board) {
             const auto a = c.makeRequest();
             // The request holds count 0 while the board now says 1, so the write is stale and
             // never reaches the board.
             ++board.changeCount;
             return std::vector{c.write("A", a)};
         },
         {Outcome::stale},
         0},
        {"a request writes once",
         [](ScreenshotClipboard& c, FakePasteboard&) {
             const auto a = c.makeRequest();
             return std::vector{c.write("A", a), c.write("A", a)};
         },
         {Outcome::written, Outcome::stale},
         1},
        {"a refused write uses the request up",
         [](ScreenshotClipboard& c, FakePasteboard& board) {
             board.accept = false;
             const auto a = c.makeRequest();
             // The first attempt reaches the board and is refused; the second is stopped before
             // it, hence one recorded write.
             return std::vector{c.write("A", a), c.write("A", a)};
         },
         {Outcome::failed, Outcome::stale},
         1},
        {"no request was ever taken",
         [](ScreenshotClipboard& c, FakePasteboard&) {
             // The count 0 matches the fresh board, so only the unknown id can make this request
             // stale.
             return std::vector{c.write("A", {QUuid::createUuid(), 0})};
         },
         {Outcome::stale},
         0},
        {"our own write makes every earlier request stale",
         [](ScreenshotClipboard& c, FakePasteboard&) {
             const auto a = c.makeRequest();
             const auto b = c.makeRequest();
             const Outcome first = c.write("B", b);
             return std::vector{first, c.write("A", a)};
         },
         {Outcome::written, Outcome::stale},
         1},
        {"a stale attempt leaves the latest request valid",
         [](ScreenshotClipboard& c, FakePasteboard&) {
             const auto a = c.makeRequest();
             const auto b = c.makeRequest();
             // This attempt must neither reach the board nor use up b: the count stays 0 and b can
             // still write.
             const Outcome first = c.write("A", a);
             return std::vector{first, c.write("B", b)};
         },
         {Outcome::stale, Outcome::written},
         1},
    };
    for (const Case& c : cases) {
        // A new board for each case, so that counts, refusals and writes do not carry over.
        FakePasteboard board;
        ScreenshotClipboard clipboard = board.make();
        EXPECT_EQ(c.run(clipboard, board), c.expected) << c.name;
        EXPECT_EQ(board.writes.size(), c.writes) << c.name;
    }
}

TEST(ScreenshotClipboardTest, RequestRecordsTheCountWhenTaken) {
    FakePasteboard board;
    // A start other than 0 tells a recorded count from one left at its default.
    board.changeCount = 41;
    ScreenshotClipboard clipboard = board.make();
    const auto request = clipboard.makeRequest();
    EXPECT_EQ(request.changeCount, 41);
    EXPECT_FALSE(request.id.isNull());
    // The count has not moved between the two requests, so the id alone must tell them apart.
    EXPECT_NE(clipboard.makeRequest().id, request.id);
}

TEST(ScreenshotClipboardTest, SystemClipboardHoldsOnlyThePng) {
    QClipboard* system = QGuiApplication::clipboard();
    // Text put there first shows that the write replaces the old contents: the formats below must
    // list the PNG alone.
    system->setText("before");
    ScreenshotClipboard clipboard;
    const auto request = clipboard.makeRequest();
    ASSERT_EQ(clipboard.write("\x89PNG data", request), Outcome::written);
    const QMimeData* mime = system->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->formats(), QStringList({"image/png"}));
    EXPECT_EQ(mime->data("image/png"), QByteArray("\x89PNG data"));
}

TEST(ScreenshotClipboardTest, SystemClipboardKeepsWhatAnotherProgramCopied) {
    QClipboard* system = QGuiApplication::clipboard();
    ScreenshotClipboard clipboard;
    const auto request = clipboard.makeRequest();
    // Changing the system clipboard after the request plays the other program; the text must
    // survive the stale write.
    system->setText("copied meanwhile");
    EXPECT_EQ(clipboard.write("\x89PNG data", request), Outcome::stale);
    EXPECT_EQ(system->text(), "copied meanwhile");
}

}  // namespace
}  // namespace klipta
