// The AT-SPI tree when the accessibility bus cannot be joined: the reads
// come back empty instead of taking the whole process down with them.

#include <chrono>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/AtspiAccessibilityTree.h"
#include "platform/Concurrency.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// A listening socket at `path` that takes one connection and hangs up on it
// before saying anything, as a bus does that dies while a client joins.
class HangingUpBus {
public:
    explicit HangingUpBus(const QString& path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::copy_n(name.constData(), std::min<qsizetype>(name.size(), sizeof address.sun_path - 1),
                    address.sun_path);
        listening_ =
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 1) == 0;
        if (listening_) {
            thread_ = std::thread([this] {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client >= 0) {
                    ::close(client);
                }
            });
        }
    }
    ~HangingUpBus() {
        // Unblocks the accept if nobody came.
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    bool isListening() const { return listening_; }

private:
    int listener_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

TEST(AtspiAccessibilityTreeTest, AnUnreachableBusGivesEmptyReadsAndNoCrash) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hangingUp = dir.filePath(QStringLiteral("hangs-up"));
    HangingUpBus bus(hangingUp);
    ASSERT_TRUE(bus.isListening());

    struct Case {
        const char* name;
        QString socket;
    };
    const Case cases[] = {
        {"nothing listens at the address", dir.filePath(QStringLiteral("missing"))},
        {"the bus hangs up while the reader joins", hangingUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // libatspi takes this address over any other.
        const test::ScopedEnv address("AT_SPI_BUS_ADDRESS", "unix:path=" + c.socket.toLocal8Bit());
        AtspiAccessibilityTree tree(std::shared_ptr<PermissionProbes>{});
        const AccessibilityTree::Budget budget{
            AccessibilityTree::Clock::now() + std::chrono::seconds(5),
            std::chrono::milliseconds(15)};
        const AccessibilityElement element{":1.5", "/org/a11y/atspi/accessible/root"};
        EXPECT_TRUE(tree.read({element}, budget, Cancellation()).isEmpty());
        // Asking again, once the first attempt has failed, is just as safe.
        EXPECT_TRUE(tree.children({{element, 2, 2}}, budget, Cancellation()).isEmpty());
    }
}

}  // namespace
}  // namespace klipta
