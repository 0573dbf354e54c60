#include "platform/AtspiAccessibilityTree.h"

#include <algorithm>
#include <atspi/atspi.h>
#include <cmath>
#include <condition_variable>
#include <dbus/dbus.h>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace klipta {

namespace {

using Clock = AccessibilityTree::Clock;
using Budget = AccessibilityTree::Budget;

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";

// Requests of one element in a read, in the order they are sent.
constexpr int kRequestsPerElement = 4;
// An answer that lists children may take one messaging timeout more per so
// many of them: building a long list takes an application a while.
constexpr int kChildrenPerTimeout = 100;

// How often the idle thread lets libatspi handle what arrived meanwhile
// (signals of the applications), so that nothing piles up unread.
constexpr auto kIdleDrain = std::chrono::milliseconds(500);

// Joining the accessibility bus: how long one of its requests may take, and
// how long to leave it alone after it could not be joined.
constexpr int kJoinTimeoutMs = 25000;
constexpr auto kRejoinAfter = std::chrono::seconds(5);

struct MessageDeleter {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

Message methodCall(const QByteArray& destination, const char* path, const char* interface,
                   const char* method) {
    return Message(dbus_message_new_method_call(destination.constData(), path, interface, method));
}

Message methodCall(const AccessibilityElement& element, const char* interface, const char* method) {
    return methodCall(element.application, element.path.constData(), interface, method);
}

// Reads an object reference "(so)" at the iterator.
std::optional<AccessibilityElement> readReference(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRUCT) {
        return std::nullopt;
    }
    DBusMessageIter fields;
    dbus_message_iter_recurse(iter, &fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) {
        return std::nullopt;
    }
    const char* name = nullptr;
    dbus_message_iter_get_basic(&fields, &name);
    if (!dbus_message_iter_next(&fields) ||
        dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) {
        return std::nullopt;
    }
    const char* path = nullptr;
    dbus_message_iter_get_basic(&fields, &path);
    // An application names itself with an empty bus name in some replies.
    if (name == nullptr || path == nullptr || std::string_view(path) == "/org/a11y/atspi/null") {
        return std::nullopt;
    }
    return AccessibilityElement{QByteArray(name), QByteArray(path)};
}

// The references of an "a(so)" reply, the first `maxCount` of them; the
// sender stands in for an empty bus name.
QList<AccessibilityElement> readReferences(DBusMessage* reply, int maxCount) {
    QList<AccessibilityElement> out;
    DBusMessageIter iter;
    if (reply == nullptr || !dbus_message_iter_init(reply, &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return out;
    }
    DBusMessageIter items;
    dbus_message_iter_recurse(&iter, &items);
    while (out.size() < maxCount && dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID) {
        if (auto element = readReference(&items)) {
            if (element->application.isEmpty()) {
                element->application = dbus_message_get_sender(reply);
            }
            out.push_back(std::move(*element));
        }
        dbus_message_iter_next(&items);
    }
    return out;
}

std::optional<quint32> readUint32(DBusMessage* reply) {
    DBusMessageIter iter;
    if (reply == nullptr || !dbus_message_iter_init(reply, &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UINT32) {
        return std::nullopt;
    }
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(&iter, &value);
    return value;
}

// The element's role name, from GetRole's number.
std::optional<QString> readRole(DBusMessage* reply) {
    const auto role = readUint32(reply);
    if (!role || *role >= ATSPI_ROLE_LAST_DEFINED) {
        return std::nullopt;
    }
    gchar* name = atspi_role_get_name(static_cast<AtspiRole>(*role));
    if (name == nullptr) {
        return std::nullopt;
    }
    QString out = QString::fromUtf8(name);
    g_free(name);
    return out;
}

// Hidden unless the state set says both showing and visible, and whether it
// holds several lines of text. An unreadable state counts as shown.
void readStates(DBusMessage* reply, AccessibilityElementInfo& info) {
    DBusMessageIter iter;
    if (reply == nullptr || !dbus_message_iter_init(reply, &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return;
    }
    DBusMessageIter words;
    dbus_message_iter_recurse(&iter, &words);
    std::vector<dbus_uint32_t> bits;
    while (dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32) {
        dbus_uint32_t word = 0;
        dbus_message_iter_get_basic(&words, &word);
        bits.push_back(word);
        dbus_message_iter_next(&words);
    }
    if (bits.empty()) {
        return;
    }
    const auto has = [&bits](int state) {
        const std::size_t word = static_cast<std::size_t>(state) / 32;
        return word < bits.size() && (bits[word] >> (state % 32) & 1u) != 0;
    };
    info.hidden = !has(ATSPI_STATE_SHOWING) || !has(ATSPI_STATE_VISIBLE);
    info.multiLine = has(ATSPI_STATE_MULTI_LINE);
}

// A finite rectangle of positive size from GetExtents' "(iiii)".
std::optional<QRectF> readExtents(DBusMessage* reply) {
    DBusMessageIter iter;
    if (reply == nullptr || !dbus_message_iter_init(reply, &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) {
        return std::nullopt;
    }
    DBusMessageIter fields;
    dbus_message_iter_recurse(&iter, &fields);
    dbus_int32_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32) {
            return std::nullopt;
        }
        dbus_message_iter_get_basic(&fields, &values[i]);
        dbus_message_iter_next(&fields);
    }
    if (values[2] <= 0 || values[3] <= 0) {
        return std::nullopt;
    }
    return QRectF(values[0], values[1], values[2], values[3]);
}

// The int32 inside a Properties.Get reply's variant.
int readIntProperty(DBusMessage* reply) {
    DBusMessageIter iter;
    if (reply == nullptr || !dbus_message_iter_init(reply, &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
        return 0;
    }
    DBusMessageIter value;
    dbus_message_iter_recurse(&iter, &value);
    if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_INT32) {
        return 0;
    }
    dbus_int32_t count = 0;
    dbus_message_iter_get_basic(&value, &count);
    return std::max(0, static_cast<int>(count));
}

Message getExtents(const AccessibilityElement& element) {
    Message call = methodCall(element, kComponent, "GetExtents");
    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    return call;
}

Message getChildCount(const AccessibilityElement& element) {
    Message call = methodCall(element, DBUS_INTERFACE_PROPERTIES, "Get");
    const char* interface = kAccessible;
    const char* property = "ChildCount";
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    return call;
}

}  // namespace

// The thread that owns libatspi, its connection and everything read through
// it. Work arrives as tasks, run one at a time in the order posted.
class AtspiAccessibilityTree::Worker {
public:
    // A thread of its own, not one of the application's pools: this code is
    // the module loaded on the first read, and carries nothing of the
    // application's libraries.
    Worker()
        : thread_([this] {
              pthread_setname_np(pthread_self(), "klipta-at-spi");
              loop();
          }) {}

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Runs `work` on the thread and returns its result.
    template <typename Work>
    auto run(Work work) -> decltype(work(std::declval<Worker&>())) {
        using Result = decltype(work(*this));
        std::packaged_task<Result()> task([this, &work] { return work(*this); });
        std::future<Result> result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back([&task] { task(); });
        }
        wake_.notify_all();
        return result.get();
    }

    // The connection to the accessibility bus, set up on first use and
    // again after the bus went away; null when it cannot be reached, and
    // then not tried again for a while.
    DBusConnection* bus() {
        if (bus_ != nullptr && dbus_connection_get_is_connected(bus_)) {
            return bus_;
        }
        if (initialized_) {
            atspi_exit();
            initialized_ = false;
            bus_ = nullptr;
            pidOfBusName_.clear();
            applicationOfPid_.clear();
        }
        const auto now = Clock::now();
        if (now < nextJoin_) {
            return nullptr;
        }
        // Joining asks the session bus for the address and registers on the
        // accessibility bus; a busy bus needs far longer for that than a
        // read may wait for one answer.
        atspi_set_timeout(kJoinTimeoutMs, kJoinTimeoutMs);
        // libatspi is set up only on a connection that is already open:
        // handed its main context without one, it passes a null connection
        // to libdbus, which aborts the process. Nothing reads from the
        // connection until it is attached below, so it is still open then.
        DBusConnection* joined = atspi_get_a11y_bus();
        if (joined == nullptr) {
            nextJoin_ = now + kRejoinAfter;
            applyTimeout();
            return nullptr;
        }
        // Attach libatspi's connection to this thread's own main context
        // before libatspi starts using it, so that no other thread's event
        // loop ever dispatches it.
        atspi_set_main_context(context_);
        atspi_init();
        initialized_ = true;
        applyTimeout();
        if (!dbus_connection_get_is_connected(joined)) {
            // Lost while libatspi registered on it: left to the next join.
            nextJoin_ = now + kRejoinAfter;
            return nullptr;
        }
        // Once more, should setting up have attached it elsewhere; safe
        // while it is open, as libatspi then keeps that same connection.
        atspi_set_main_context(context_);
        bus_ = joined;
        return bus_;
    }

    // The time-out of one request of the reads that follow.
    void setTimeout(std::chrono::microseconds timeout) {
        timeoutMs_ = std::max<int>(1, static_cast<int>((timeout.count() + 999) / 1000));
        applyTimeout();
    }

    // Sends every call at once, then collects the answers in order. No call
    // is sent once the deadline has passed or `stop` came. An answer is
    // waited for at most `messagingTimeout` from the moment the previous one
    // was settled (the request then failed and gives a null reply); once the
    // deadline has passed, what is still under way gets one messaging
    // timeout more and the rest is dropped. The result is the settled prefix.
    // A call with a weight of n may take n messaging timeouts (an answer
    // that lists many children takes the application longer to build).
    std::vector<Message> exchange(std::vector<Message> calls, const Budget& budget,
                                  const Cancellation& stop, const std::vector<int>& weights = {}) {
        std::vector<Message> replies;
        DBusConnection* connection = bus();
        if (connection == nullptr) {
            return replies;
        }
        const auto lastWait = budget.deadline + budget.messagingTimeout;
        const int callTimeoutMs = std::max<int>(
            1, static_cast<int>(
                   std::chrono::ceil<std::chrono::milliseconds>(lastWait - Clock::now()).count()));
        std::vector<DBusPendingCall*> pending;
        pending.reserve(calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Sending blocks while the bus is busy: look at the time now and then.
            if (i % 32 == 0 && (stop.isCancelled() || Clock::now() >= budget.deadline)) {
                break;
            }
            DBusPendingCall* call = nullptr;
            if (calls[i]) {
                dbus_connection_send_with_reply(connection, calls[i].get(), &call, callTimeoutMs);
            }
            pending.push_back(call);
        }
        dbus_connection_flush(connection);

        replies.reserve(pending.size());
        auto settled = Clock::now();
        for (std::size_t i = 0; i < pending.size(); ++i) {
            DBusPendingCall* call = pending[i];
            if (call == nullptr) {
                replies.emplace_back();
                continue;
            }
            const int weight = i < weights.size() ? std::max(1, weights[i]) : 1;
            const auto giveUp = std::min(lastWait, settled + budget.messagingTimeout * weight);
            bool connected = true;
            while (true) {
                // Answers already received count whatever the time.
                while (dbus_connection_get_dispatch_status(connection) ==
                           DBUS_DISPATCH_DATA_REMAINS &&
                       !dbus_pending_call_get_completed(call)) {
                    dbus_connection_dispatch(connection);
                }
                const auto now = Clock::now();
                if (dbus_pending_call_get_completed(call) || !connected || stop.isCancelled() ||
                    now >= giveUp) {
                    break;
                }
                const int waitMs = std::max<int>(
                    1, static_cast<int>(
                           std::chrono::ceil<std::chrono::milliseconds>(giveUp - now).count()));
                connected = dbus_connection_read_write(connection, waitMs);
            }
            settled = Clock::now();
            if (!dbus_pending_call_get_completed(call)) {
                if (stop.isCancelled() || settled >= budget.deadline || !connected) {
                    break;  // not read; neither is anything after it
                }
                replies.emplace_back();  // this one request timed out
                continue;
            }
            Message reply(dbus_pending_call_steal_reply(call));
            if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
                reply.reset();
            }
            replies.push_back(std::move(reply));
        }
        for (DBusPendingCall* call : pending) {
            if (call != nullptr) {
                dbus_pending_call_cancel(call);
                dbus_pending_call_unref(call);
            }
        }
        drain();
        return replies;
    }

    // The process of each application's bus name, asked once per name (a
    // bus name is never given to another connection).
    std::unordered_map<std::string, qint32>& pidOfBusName() { return pidOfBusName_; }
    // The application last found for each process.
    std::unordered_map<qint32, QByteArray>& applicationOfPid() { return applicationOfPid_; }

private:
    void applyTimeout() { atspi_set_timeout(timeoutMs_, timeoutMs_); }

    void loop() {
        context_ = g_main_context_new();
        std::unique_lock lock(mutex_);
        while (true) {
            const auto ready = [this] { return quit_ || !tasks_.empty(); };
            // Nothing arrives before the first read connects.
            if (!initialized_) {
                wake_.wait(lock, ready);
            } else if (!wake_.wait_for(lock, kIdleDrain, ready)) {
                lock.unlock();
                drain();
                lock.lock();
                continue;
            }
            if (tasks_.empty()) {
                break;  // quitting with nothing left to do
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        lock.unlock();
        if (initialized_) {
            atspi_exit();
        }
        g_main_context_unref(context_);
    }

    // Lets libatspi handle what arrived on its connection.
    void drain() {
        if (!initialized_) {
            return;
        }
        for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;

    // Only the thread touches these.
    GMainContext* context_ = nullptr;
    bool initialized_ = false;
    DBusConnection* bus_ = nullptr;
    Clock::time_point nextJoin_;
    int timeoutMs_ = kJoinTimeoutMs;
    std::unordered_map<std::string, qint32> pidOfBusName_;
    std::unordered_map<qint32, QByteArray> applicationOfPid_;

    std::thread thread_;  // last: starts once everything above exists
};

namespace {

// The bus name of the application that runs as process `pid`.
std::optional<QByteArray> applicationOf(AtspiAccessibilityTree::Worker& worker, qint32 pid,
                                        const Budget& budget, const Cancellation& stop) {
    std::vector<Message> listing;
    listing.push_back(methodCall(QByteArray(kRegistry), kRootPath, kAccessible, "GetChildren"));
    const auto listed = worker.exchange(std::move(listing), budget, stop);
    if (listed.empty() || !listed.front()) {
        return std::nullopt;
    }
    const QList<AccessibilityElement> applications =
        readReferences(listed.front().get(), std::numeric_limits<int>::max());
    // The process of each application not yet known (a bus name is never
    // given to another connection, so the answer holds while it is listed).
    auto& pids = worker.pidOfBusName();
    std::vector<Message> lookups;
    QList<QByteArray> asked;
    for (const AccessibilityElement& application : applications) {
        if (!pids.contains(application.application.toStdString())) {
            Message call = methodCall(QByteArray(DBUS_SERVICE_DBUS), DBUS_PATH_DBUS,
                                      DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID");
            const char* name = application.application.constData();
            dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            lookups.push_back(std::move(call));
            asked.push_back(application.application);
        }
    }
    const auto answers = worker.exchange(std::move(lookups), budget, stop);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (const auto found = readUint32(answers[i].get())) {
            pids[asked[static_cast<qsizetype>(i)].toStdString()] = static_cast<qint32>(*found);
        }
    }
    for (const AccessibilityElement& application : applications) {
        const auto it = pids.find(application.application.toStdString());
        if (it != pids.end() && it->second == pid) {
            return application.application;
        }
    }
    return std::nullopt;
}

// The first `maxCount` top-level windows of an application (the children of
// its root) with their frames.
QList<AccessibilityWindow> windowsOf(AtspiAccessibilityTree::Worker& worker,
                                     const QByteArray& application, int maxCount,
                                     const Budget& budget, const Cancellation& stop) {
    const AccessibilityElement root{application, QByteArray(kRootPath)};
    std::vector<Message> copy;
    copy.push_back(methodCall(root, kAccessible, "GetChildren"));
    const auto copied = worker.exchange(std::move(copy), budget, stop);
    if (copied.empty() || !copied.front()) {
        return {};
    }
    const QList<AccessibilityElement> windows = readReferences(copied.front().get(), maxCount);
    std::vector<Message> extents;
    for (const AccessibilityElement& window : windows) {
        extents.push_back(getExtents(window));
    }
    const auto frames = worker.exchange(std::move(extents), budget, stop);
    QList<AccessibilityWindow> out;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        std::optional<QRectF> frame;
        if (static_cast<std::size_t>(i) < frames.size()) {
            frame = readExtents(frames[static_cast<std::size_t>(i)].get());
        }
        out.push_back({windows[i], frame});
    }
    return out;
}

}  // namespace

AtspiAccessibilityTree::AtspiAccessibilityTree(std::function<bool()> busEnabled)
    : busEnabled_(std::move(busEnabled)), worker_(std::make_unique<Worker>()) {
}

AtspiAccessibilityTree::~AtspiAccessibilityTree() = default;

bool AtspiAccessibilityTree::isAccessibilityBusEnabled() {
    return busEnabled_ && busEnabled_();
}

QList<AccessibilityWindow> AtspiAccessibilityTree::applicationWindows(qint32 pid, int maxCount,
                                                                      const Budget& budget,
                                                                      Cancellation stop) {
    if (maxCount <= 0 || !isAccessibilityBusEnabled()) {
        return {};
    }
    return worker_->run([&](Worker& worker) -> QList<AccessibilityWindow> {
        worker.setTimeout(budget.messagingTimeout);
        // The application found for the process last time is asked first:
        // listing the applications costs two more round trips each read.
        auto& known = worker.applicationOfPid();
        if (const auto it = known.find(pid); it != known.end()) {
            QList<AccessibilityWindow> windows =
                windowsOf(worker, it->second, maxCount, budget, stop);
            if (!windows.isEmpty()) {
                return windows;
            }
            known.erase(it);
        }
        const std::optional<QByteArray> application = applicationOf(worker, pid, budget, stop);
        if (!application) {
            return {};
        }
        QList<AccessibilityWindow> windows =
            windowsOf(worker, *application, maxCount, budget, stop);
        if (!windows.isEmpty()) {
            known[pid] = *application;
        }
        return windows;
    });
}

QList<AccessibilityElementInfo> AtspiAccessibilityTree::read(
    const QList<AccessibilityElement>& elements, const Budget& budget, Cancellation stop) {
    if (elements.isEmpty()) {
        return {};
    }
    return worker_->run([&](Worker& worker) -> QList<AccessibilityElementInfo> {
        worker.setTimeout(budget.messagingTimeout);
        std::vector<Message> calls;
        calls.reserve(static_cast<std::size_t>(elements.size()) * kRequestsPerElement);
        for (const AccessibilityElement& element : elements) {
            calls.push_back(methodCall(element, kAccessible, "GetState"));
            calls.push_back(methodCall(element, kAccessible, "GetRole"));
            calls.push_back(getExtents(element));
            calls.push_back(getChildCount(element));
        }
        const auto replies = worker.exchange(std::move(calls), budget, stop);
        QList<AccessibilityElementInfo> out;
        for (std::size_t i = 0; i + kRequestsPerElement <= replies.size();
             i += kRequestsPerElement) {
            AccessibilityElementInfo info;
            readStates(replies[i].get(), info);
            info.role = readRole(replies[i + 1].get());
            info.frame = readExtents(replies[i + 2].get());
            info.childCount = readIntProperty(replies[i + 3].get());
            out.push_back(std::move(info));
        }
        return out;
    });
}

QList<QList<AccessibilityElement>> AtspiAccessibilityTree::children(
    const QList<ChildrenRequest>& requests, const Budget& budget, Cancellation stop) {
    if (requests.isEmpty()) {
        return {};
    }
    return worker_->run([&](Worker& worker) -> QList<QList<AccessibilityElement>> {
        worker.setTimeout(budget.messagingTimeout);
        // All children in one answer when all are wanted; one by one when
        // only the first few of a long list are.
        std::vector<Message> calls;
        std::vector<int> weights;
        std::vector<std::pair<std::size_t, std::size_t>> spans;  // per request: first call, count
        for (const ChildrenRequest& request : requests) {
            const std::size_t first = calls.size();
            if (request.maxCount <= 0) {
                spans.emplace_back(first, 0);
            } else if (request.maxCount >= request.childCount) {
                calls.push_back(methodCall(request.element, kAccessible, "GetChildren"));
                weights.resize(calls.size(), 1);
                weights.back() = 1 + request.childCount / kChildrenPerTimeout;
                spans.emplace_back(first, 1);
            } else {
                for (dbus_int32_t index = 0; index < request.maxCount; ++index) {
                    Message call = methodCall(request.element, kAccessible, "GetChildAtIndex");
                    dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &index,
                                             DBUS_TYPE_INVALID);
                    calls.push_back(std::move(call));
                }
                spans.emplace_back(first, static_cast<std::size_t>(request.maxCount));
            }
        }
        const auto replies = worker.exchange(std::move(calls), budget, stop, weights);
        QList<QList<AccessibilityElement>> out;
        for (qsizetype r = 0; r < requests.size(); ++r) {
            const auto [first, count] = spans[static_cast<std::size_t>(r)];
            if (first + count > replies.size()) {
                break;  // time ran out before this request was answered
            }
            const ChildrenRequest& request = requests[r];
            QList<AccessibilityElement> found;
            if (count == 1 && request.maxCount >= request.childCount) {
                found = readReferences(replies[first].get(), request.maxCount);
            } else {
                for (std::size_t k = first; k < first + count; ++k) {
                    DBusMessageIter iter;
                    DBusMessage* reply = replies[k].get();
                    if (reply != nullptr && dbus_message_iter_init(reply, &iter)) {
                        if (auto child = readReference(&iter)) {
                            if (child->application.isEmpty()) {
                                child->application = dbus_message_get_sender(reply);
                            }
                            found.push_back(std::move(*child));
                        }
                    }
                }
            }
            out.push_back(std::move(found));
        }
        return out;
    });
}

}  // namespace klipta
