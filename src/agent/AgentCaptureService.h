#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QThread>

#include "agent/wire/AgentProtocol.h"
#include "capture/CaptureEngine.h"
#include "core/AtomicFiles.h"
#include "core/BundleInfo.h"
#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"
#include "platform/ScreenService.h"

namespace klipta {

// A refusal or failure of an agent request with its own wire code and
// Chinese message; answered as it is and not logged.
struct AgentServiceError {
    std::string code;
    std::string message;
};

struct AgentPermissionState {
    bool screenRecordingGranted = false;
    bool accessibilityGranted = false;
};

// What the agent service reads of the application and tells it.
class AgentApplication {
public:
    virtual ~AgentApplication() = default;

    // Reads both grants from the session; may block on display-server and
    // D-Bus round trips. Called on the service's workers, never on two
    // threads at once.
    virtual AgentPermissionState readPermissions() = 0;
    // Tells the application's permission record of a reading (main thread).
    virtual void publishPermissions(const AgentPermissionState& state) = 0;
    // The user's save folder (the preferences' save directory); agent
    // captures go to its "agents" folder. Read on the main thread.
    virtual QString saveDirectory() const = 0;
    // True while an interactive capture is selecting or capturing (main
    // thread).
    virtual bool isInteractiveCaptureBusy() const = 0;
};

// What the application gives the agent service when it starts the server.
struct AgentServiceInputs {
    // The display server; shared so that a request still in flight at quit
    // never outlives it.
    std::shared_ptr<ScreenService> screen;
    // None: no grant is read or published, the save folder is empty and no
    // interactive capture ever runs.
    std::shared_ptr<AgentApplication> application;
    // The socket the server listens on, as status reports it.
    std::string socketPath;
    // Name, version and identifier that status reports.
    BundleInfo bundle = BundleInfo::current();
    // Counts the captures still encoding or writing their files, so that the
    // application can wait for them when it quits and then remove what is
    // unfinished. Shared with the workers, which may outlive the service; the
    // service keeps its own when none is given.
    std::shared_ptr<files::WriteJobs> writes;
};

// Answers the agent requests: status, the window and display lists, and
// captures into image files. The queries read the session on a worker of
// their own, so that an agent polling status never stalls the interface;
// captures run on workers too, once the main thread has seen that no
// interactive capture is under way. Every outcome is a response; nothing is
// thrown.
class AgentCaptureService : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(AgentResponse)>;

    explicit AgentCaptureService(AgentServiceInputs inputs, QObject* parent = nullptr);
    ~AgentCaptureService() override;

    // Answers one request by its action (main thread); `done` is called on
    // the main thread, after the worker's reading for the queries, after the
    // file is written for a capture.
    void handle(const AgentRequest& request, Done done);

    // The queries answered at once on the calling thread (main thread).
    AgentResponse handleStatus();
    AgentResponse handleWindows(const AgentRequest& request);
    AgentResponse handleDisplays();
    // Decides on the main thread whether an interactive capture keeps this
    // one out; reads the grants and the screen, encodes and writes on a
    // capture worker; captured() and `done` follow on the main thread after
    // the write.
    void handleCapture(const AgentRequest& request, Done done);

    // A crop of a captured image by a rectangle in points from its top-left
    // corner; answers the cut result and the rectangle after clamping.
    // Throws AgentServiceError.
    struct Crop {
        CaptureResult result;
        AgentRect clampedPoints;
    };
    static Crop cropRelativeImage(const CaptureResult& input, const AgentRect& relativeRect);

Q_SIGNALS:
    // A capture request wrote this image file (main thread).
    void captured(const QString& path);
    // A capture request has ended, written, refused or failed (main thread):
    // its pictures and encoding buffers are free by then.
    void captureEnded();

private:
    struct WindowSnapshot {
        ScreenContent content;
        std::vector<AgentWindowInfo> windows;
        std::map<std::uint32_t, CapturableWindow> windowsByID;
    };
    struct WindowCapture {
        CaptureResult result;
        AgentWindowInfo info;
    };
    struct DisplayCapture {
        CaptureResult result;
        std::uint32_t displayID = 0;
    };
    struct RectCapture {
        CaptureResult result;
        std::uint32_t displayID = 0;
        AgentRect clampedRect;
    };

    struct QueryAnswer {
        AgentResponse response;
        std::optional<AgentPermissionState> reading;
    };
    // What a capture worker hands back to the main thread.
    struct CaptureOutcome {
        // A refusal or failure; on success the payload without the time
        // fields, which count up to the answer.
        AgentResponse response;
        std::optional<AgentPermissionState> reading;
        std::optional<QString> writtenPath;
        BootClock::time_point started;
    };

    AgentPermissionState readPermissions();
    AgentPermissionState refreshPermissions();
    std::optional<AgentResponse> ensureScreenRecordingPermission();
    static std::optional<AgentResponse> refusalWithout(const AgentPermissionState& permissions);
    // Runs on the query worker; `saveDirectory` was read on the main thread.
    QueryAnswer answerQuery(const AgentRequest& request, const QString& saveDirectory);
    AgentResponse statusResponse(const AgentPermissionState& permissions,
                                 const QString& saveDirectory) const;
    AgentResponse listWindows(const AgentRequest& request);
    AgentResponse listDisplays();
    WindowSnapshot loadWindows(bool onScreenOnly);
    WindowCapture captureWindow(const WindowSnapshot& snapshot, const AgentWindowInfo& info,
                                bool includeShadow);
    WindowCapture captureWindowByID(std::uint32_t windowID, bool includeShadow);
    WindowCapture captureWindowByFilter(const AgentRequest& request, bool includeShadow);
    DisplayCapture captureDisplay(std::optional<std::uint32_t> displayID);
    RectCapture captureRect(const AgentRect& rect);
    // One capture request from the grants to the written file (a capture
    // worker). `busy` was read on the main thread.
    CaptureOutcome runCapture(const AgentRequest& request, bool busy, const QString& saveDirectory,
                              files::PendingWrites* pending);

    AgentServiceInputs inputs_;
    std::unique_ptr<CaptureEngine> engine_;
    std::mutex permissionsMutex_;
    // The destructor waits for the queries and captures still queued, which
    // use the members above.
    // One reading at a time: a burst of polls queues instead of opening
    // connections to the session in parallel.
    WorkQueue queries_{pools::io()};
    WorkQueue captures_{pools::io(), QThread::idealThreadCount()};
};

// The display of `displays` that holds the largest part of `rect` (the
// earlier one on a tie); the first display when none overlaps; nothing
// without displays.
std::optional<std::uint32_t> bestDisplayID(const QRectF& rect,
                                           const QList<CapturableDisplay>& displays);

}  // namespace klipta
