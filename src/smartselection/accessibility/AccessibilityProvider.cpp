/*
 * Turns the accessibility elements of the request's first window into candidates. The reader
 * supplies the elements under a time limit; each is then filtered by role, size and position,
 * matched to a display snapshot, compared with the candidates already accepted and, if its role
 * can be round, measured for corners on the picture. The order matters: the cheap tests come
 * first, so that the limited fitting time goes to elements that can still be offered.
 */
#include "smartselection/accessibility/AccessibilityProvider.h"

#include "platform/Concurrency.h"
#include "smartselection/detection/CornerFitting.h"
#include "smartselection/interface/Deadline.h"

namespace klipta::smartselection {

namespace {

using Clock = BootClock;

constexpr double kConfidence = 0.75;
// Smaller elements are not worth offering at all.
constexpr double kOfferedMinimumSide = 24;
// Below this size an element is offered only when it has rounded corners
// (a button, a badge), so that square bits of chrome stay out.
constexpr double kPlainMinimumWidth = 48;
constexpr double kPlainMinimumHeight = 28;
// How far an element may stick out of its window (frame rounding).
constexpr double kWindowSlack = 1;
// Within this an element is the window itself, or a duplicate of another.
constexpr double kSameFrameTolerance = 1;

// Containers that are square by nature: measuring them would only pick up
// the rounded controls inside.
bool isSquareStructural(const QString& role) {
    static const QSet<QString> roles{QStringLiteral("AXScrollArea"), QStringLiteral("AXSplitGroup"),
                                     QStringLiteral("AXList"),       QStringLiteral("AXTable"),
                                     QStringLiteral("AXOutline"),    QStringLiteral("AXTextArea"),
                                     QStringLiteral("AXWebArea")};
    return roles.contains(role);
}

bool isViewportRole(const QString& role) {
    return role == QLatin1String("AXScrollArea") || role == QLatin1String("AXTextArea");
}

}  // namespace

// Also used by AtSpiAccessibilityReader to decide which elements it records, so a role added here
// needs a mapping there before that reader can report it.
const QSet<QString>& AccessibilityElement::supportedRoles() {
    static const QSet<QString> roles{QStringLiteral("AXGroup"),      QStringLiteral("AXScrollArea"),
                                     QStringLiteral("AXSplitGroup"), QStringLiteral("AXList"),
                                     QStringLiteral("AXTable"),      QStringLiteral("AXOutline"),
                                     QStringLiteral("AXTabGroup"),   QStringLiteral("AXButton"),
                                     QStringLiteral("AXTextArea"),   QStringLiteral("AXTextField"),
                                     QStringLiteral("AXImage"),      QStringLiteral("AXToolbar"),
                                     QStringLiteral("AXPopover"),    QStringLiteral("AXSheet"),
                                     QStringLiteral("AXRow"),        QStringLiteral("AXCell"),
                                     QStringLiteral("AXWebArea")};
    return roles;
}

AccessibilityProvider::AccessibilityProvider(std::shared_ptr<const AccessibilityReading> reader,
                                             std::chrono::milliseconds cornerFittingBudget)
    : reader_(std::move(reader)), cornerFittingBudget_(cornerFittingBudget) {
}

QList<Candidate> AccessibilityProvider::candidates(const Request& request, Cancellation stop) {
    if (!request.accessibilityEnabled || request.windows.isEmpty() || !reader_) {
        return {};
    }
    const Window window = request.windows.constFirst();
    // The lambda holds its own copies of the reader pointer and the window, so it depends on
    // neither this object nor the request.
    const QList<AccessibilityElement> elements = Deadline::run(
        readBudget,
        [reader = reader_, window](Cancellation readStop) {
            return reader->elements(window, std::move(readStop));
        },
        stop);
    // Counted from the end of the read, so a slow read takes nothing from the fitting time.
    const auto fittingDeadline = Clock::now() + cornerFittingBudget_;

    const QSet<QString>& supported = AccessibilityElement::supportedRoles();
    // A negative inset enlarges: a window spanning 100 to 500 accepts elements from 99 to 501. The
    // request's scope gets no such slack.
    const QRectF windowArea = geom::insetBy(window.frame, -kWindowSlack, -kWindowSlack);
    QList<Candidate> out;
    for (const AccessibilityElement& element : elements) {
        const QRectF& frame = element.frame;
        if (!supported.contains(element.role) || geom::width(frame) < kOfferedMinimumSide ||
            geom::height(frame) < kOfferedMinimumSide || !geom::contains(request.scope, frame) ||
            !geom::contains(windowArea, frame)) {
            continue;
        }
        const FrozenDisplaySnapshot* snapshot = nullptr;
        // The first snapshot that touches the element wins, so an element across two displays is
        // measured on one picture only.
        for (const FrozenDisplaySnapshot& s : request.snapshots) {
            if (geom::intersection(s.frame, frame)) {
                snapshot = &s;
                break;
            }
        }
        if (snapshot == nullptr || Window::sameFrame(frame, window.frame, kSameFrameTolerance)) {
            continue;
        }
        const bool viewport = isViewportRole(element.role);
        // Only accepted candidates are compared. The first element with a given frame sets the
        // corners, and a later twin can change nothing but the viewport flag.
        const auto duplicate = std::find_if(out.begin(), out.end(), [&](const auto& accepted) {
            return Window::sameFrame(accepted.rect, frame, kSameFrameTolerance);
        });
        if (duplicate != out.end()) {
            // The same area reported twice (a scroll area and its content):
            // one candidate, which scrolls when either does.
            duplicate->isContentViewport = duplicate->isContentViewport || viewport;
            continue;
        }
        // Checked before the costly fitting; cancellation leaves by exception, so the candidates
        // gathered so far are dropped.
        throwIfStopped(stop);
        Corners corners;
        // The deadline is tested only before a fit starts, and does not interrupt one under way.
        if (!isSquareStructural(element.role) && Clock::now() < fittingDeadline) {
            corners = detection::fittedCorners(frame, *snapshot, stop);
        }
        const bool rounded = corners.topLeft != 0 || corners.topRight != 0 ||
                             corners.bottomLeft != 0 || corners.bottomRight != 0;
        // One rounded corner is enough to pass. A 40 × 30 button is offered if its fit finds a
        // radius, but dropped if it is square or the fitting time has run out; a 60 × 30 one is
        // offered either way.
        if (!rounded && (geom::width(frame) < kPlainMinimumWidth ||
                         geom::height(frame) < kPlainMinimumHeight)) {
            continue;
        }
        Candidate candidate;
        candidate.rect = frame;
        candidate.corners = corners;
        candidate.confidence = kConfidence;
        candidate.source = Candidate::Source::accessibility;
        candidate.isContentViewport = viewport;
        out.push_back(std::move(candidate));
    }
    return out;
}

}  // namespace klipta::smartselection
