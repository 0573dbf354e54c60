// What tells the application of a window apart, read from windows of other
// processes: plain ones, one without _NET_WM_PID, one from a pid namespace of
// its own.

#include <QTest>

#include <gtest/gtest.h>

#include "platform/X11WindowOwners.h"
#include "support/ForeignClient.h"

namespace klipta {
namespace {

using test::ForeignClient;

// KLIPTA_FOREIGN_WINDOWS has to be a string literal set by the build, since QStringLiteral takes
// nothing else; it is the program each ForeignClient here starts.
const QString kForeign = QStringLiteral(KLIPTA_FOREIGN_WINDOWS);

class X11WindowOwnersTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so without an X connection no
    // test goes on to use the null pointer.
    void SetUp() override {
        x = XcbConnection::open();
        ASSERT_NE(x, nullptr);
        owners.emplace(*x);
    }

    // The `_NET_WM_PID` the window declares; nothing when it declares none.
    std::optional<std::uint32_t> declaredPid(std::uint32_t window) {
        xcb_connection_t* c = x->get();
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        // The length is in bytes, so one CARDINAL gives 4; an absent property gives 0, and a
        // failed request gives a null reply.
        if (!reply || xcb_get_property_value_length(reply.get()) != 4) {
            return std::nullopt;
        }
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    }

    // Declared before owners, which is built from it: members are destroyed in reverse order, so
    // the connection outlives its user.
    std::unique_ptr<XcbConnection> x;
    std::optional<X11WindowOwners> owners;
};

TEST_F(X11WindowOwnersTest, ReadsTheLeaderTheClassAndTheTransientChain) {
    ForeignClient client;
    const auto ids =
        client.start(kForeign,
                     {"--leader", "--transient", "--class", "Alpha", "300x200+40+40/336699",
                      "120x80+60+60/993366", "60x40+80+80/669933"},
                     3);
    ASSERT_EQ(ids.size(), 3u);

    const std::optional<WindowOwner> main = owners->read(ids[0]);
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->serverPID, client.windowProcess());
    EXPECT_EQ(main->clientLeader, ids[0]);
    EXPECT_EQ(main->applicationClass, QByteArray("Alpha"));
    EXPECT_TRUE(main->transientFor.empty());

    const std::optional<WindowOwner> dialog = owners->read(ids[1]);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->clientLeader, ids[0]);
    EXPECT_EQ(dialog->transientFor, std::vector<std::uint32_t>{ids[0]});

    // Held in an optional so that its process can be ended halfway through the test.
    std::optional<ForeignClient> plain(std::in_place);
    const auto plainIds = plain->start(kForeign, {"200x100+400+40/cccccc"}, 1);
    ASSERT_EQ(plainIds.size(), 1u);
    const std::optional<WindowOwner> other = owners->read(plainIds[0]);
    ASSERT_TRUE(other.has_value());
    // Started without --leader and --class: the missing leader reads as 0, and the class is the
    // helper's own default.
    EXPECT_EQ(other->clientLeader, 0u);
    EXPECT_EQ(other->applicationClass, QByteArray("KliptaForeign"));
    EXPECT_NE(other->serverPID, main->serverPID);

    // 0 is None in X11 and no window's id, so there is nothing to read.
    EXPECT_FALSE(owners->read(0).has_value());
    plain.reset();  // its window goes with it
    // The X server drops the window some time after the process ends, so the test polls for up to
    // 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !owners->read(plainIds[0]).has_value(); }, 5000));
}

// The owner's process comes from the X server, whatever the window declares:
// nothing at all, or a pid that only means something inside its namespace.
TEST_F(X11WindowOwnersTest, TheProcessIsKnownWithoutATrustworthyWindowPid) {
    ForeignClient withoutPid;
    const auto ids = withoutPid.start(kForeign, {"--no-pid", "200x100+40+300/cccccc"}, 1);
    ASSERT_EQ(ids.size(), 1u);
    // Makes sure the helper really left the property out; otherwise the check of serverPID below
    // would prove little.
    EXPECT_FALSE(declaredPid(ids[0]).has_value());
    const std::optional<WindowOwner> owner = owners->read(ids[0]);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->serverPID, withoutPid.windowProcess());

    const QStringList prefix = ForeignClient::pidNamespacePrefix();
    if (prefix.isEmpty()) {
        // Skips just the rest: the window without a pid has been checked by now.
        GTEST_SKIP() << "no pid namespace can be made here";
    }
    ForeignClient sandboxed;
    const auto sandboxedIds = sandboxed.start(kForeign, {"200x100+300+300/999999"}, 1, prefix);
    ASSERT_EQ(sandboxedIds.size(), 1u);
    EXPECT_EQ(declaredPid(sandboxedIds[0]), 1u) << "the pid it has in its own namespace";
    const std::optional<WindowOwner> sandboxedOwner = owners->read(sandboxedIds[0]);
    ASSERT_TRUE(sandboxedOwner.has_value());
    EXPECT_EQ(sandboxedOwner->serverPID, sandboxed.windowProcess());
    EXPECT_NE(sandboxedOwner->serverPID, 1);
    // The X server's pid and the declared 1 differ in number but name one process: its innermost
    // pid leads back to 1.
    EXPECT_EQ(ForeignClient::innermostPid(sandboxedOwner->serverPID), 1);
}

}  // namespace
}  // namespace klipta
