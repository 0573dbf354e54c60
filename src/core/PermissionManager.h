#pragma once

#include <functional>
#include <memory>

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QUuid>

#include "platform/DesktopLauncher.h"
#include "platform/PermissionProbes.h"

class QTimer;

namespace klipta {

// Both grants as one reading of the session found them.
struct PermissionGrants {
    bool screenRecording = false;
    bool accessibility = false;
};

// The one record of the two grants a capture needs, read from the session:
//
// - Screen Recording: an X11 session whose server lets us read the root
//   window. There is nothing to prompt for; a request checks again.
// - Accessibility: input automation through XTest, and assistive technologies
//   (AT-SPI) switched on for the session. A request switches them on.
//
// Windows that show the grants hold a monitoring token while open; the grants
// are read again every second while any token is held and whenever the
// application becomes active. A refresh reports only what changed.
//
// Reading the session takes an X round trip and a D-Bus call, so it never
// happens on the caller's stack: a refresh or a request starts a reading and
// publishes its answer when it comes, and hands callers that must decide on
// a fresh answer (a capture's permission check) a future for it. Main thread
// only.
class PermissionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool screenRecordingGranted READ screenRecordingGranted NOTIFY
                   screenRecordingGrantedChanged)
    Q_PROPERTY(
        bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool hasRequestedScreenRecording READ hasRequestedScreenRecording WRITE
                   setHasRequestedScreenRecording NOTIFY hasRequestedScreenRecordingChanged)
    Q_PROPERTY(bool hasRequestedAccessibility READ hasRequestedAccessibility WRITE
                   setHasRequestedAccessibility NOTIFY hasRequestedAccessibilityChanged)

public:
    // What the manager needs of the process and the desktop.
    struct Environment {
        std::unique_ptr<PermissionProbes> probes;
        std::unique_ptr<DesktopLauncher> launcher;
        // Relaunching and revealing only make sense for an installed tree.
        bool runsFromBundle = false;
        // The application executable: what a relaunch starts and a reveal shows.
        QString executablePath;
        qint64 processId = 0;
        // Ends the application the ordinary way; called only after a
        // relaunched instance started.
        std::function<void()> terminate;
    };

    // Starts the first reading and follows application activation.
    explicit PermissionManager(Environment environment, QObject* parent = nullptr);
    ~PermissionManager() override;

    bool screenRecordingGranted() const { return screenRecordingGranted_; }
    bool accessibilityGranted() const { return accessibilityGranted_; }
    bool hasRequestedScreenRecording() const { return hasRequestedScreenRecording_; }
    bool hasRequestedAccessibility() const { return hasRequestedAccessibility_; }
    void setHasRequestedScreenRecording(bool requested);
    void setHasRequestedAccessibility(bool requested);

    // Reads both grants afresh, then publishes those that differ from the
    // record. The future ends, with the record as it then stands, once a
    // reading that started after this call has been published: while one is
    // under way, one more follows it (however many ask meanwhile). A reading
    // that is at hand (in-memory probes) is published before this returns.
    QFuture<PermissionGrants> refresh();
    // Reads both grants through `probes`, which may block on display-server
    // and D-Bus round trips. Any thread; a probe set is used by one thread at
    // a time.
    static PermissionGrants readGrants(PermissionProbes& probes);
    // The grants that facts read elsewhere amount to.
    static PermissionGrants grantsOf(const PermissionFacts& facts);
    // Publishes a reading made elsewhere (on a worker, through probes of its
    // own) as refresh() publishes its own.
    void apply(const PermissionGrants& grants);

    QUuid beginMonitoring();
    // A token that was not handed out changes nothing.
    void endMonitoring(const QUuid& token);
    bool isMonitoring() const { return monitorTimer_ != nullptr; }

    // Checks Screen Recording again; always publishes the answer, then ends
    // the future with it.
    QFuture<bool> requestScreenRecording();
    // Switches assistive technologies on when XTest can drive input; always
    // publishes the answer, then ends the future with it.
    QFuture<bool> requestAccessibility();

    // Opens the desktop's settings for a grant's anchor ("screen-capture",
    // "accessibility") from a fixed list; other anchors open nothing.
    void openPrivacyPane(const QString& anchor);
    // Starts a new instance, which waits for this one to end, then ends this
    // one. Nothing happens outside an installed tree, and this instance keeps
    // running when the new one could not be started.
    void relaunchApp();
    // Shows the application executable in the file manager.
    void revealAppInFileManager();

    // The application executable that a reveal shows.
    const QString& applicationPath() const { return env_.executablePath; }
    // Whether it runs from an installed tree, so that a relaunch can work.
    bool runsFromBundle() const { return env_.runsFromBundle; }

Q_SIGNALS:
    void screenRecordingGrantedChanged(bool granted);
    void accessibilityGrantedChanged(bool granted);
    void hasRequestedScreenRecordingChanged(bool requested);
    void hasRequestedAccessibilityChanged(bool requested);

private:
    // Ended with the record once a reading has been published.
    using Reading = std::shared_ptr<QPromise<PermissionGrants>>;

    void startReading();
    void readingArrived(const QFuture<PermissionFacts>& facts);
    void publishScreenRecording(bool granted);
    void publishAccessibility(bool granted);
    void scheduleRefresh();

    Environment env_;
    // The reading under way, and the one asked for meanwhile.
    Reading reading_;
    Reading nextReading_;
    bool screenRecordingGranted_ = false;
    bool accessibilityGranted_ = false;
    bool hasRequestedScreenRecording_ = false;
    bool hasRequestedAccessibility_ = false;
    QSet<QUuid> monitorTokens_;
    QTimer* monitorTimer_ = nullptr;
};

}  // namespace klipta
