#pragma once

#include "preview/PreviewEditorSession.h"
#include "preview/PreviewSessionServices.h"

namespace klipta {

// The application's maker of preview editor sessions: every session gets the
// same services (export service, settings, scheduler, window presenter).
class PreviewEditorSessionFactory final : public PreviewSessionFactory {
public:
    explicit PreviewEditorSessionFactory(PreviewEditorServices services)
        : services_(std::move(services)) {}

    std::unique_ptr<PreviewSession> makeSession(const CaptureResult& result,
                                                std::optional<QPointF> anchor,
                                                const PreviewEditorBehavior& behavior) override;
    std::unique_ptr<PreviewSession> makeSavedScreenshotSession(
        const QString& path, std::optional<QPointF> anchor,
        const PreviewEditorBehavior& behavior) override;
    void prepareEncoding(QSize size) override;

private:
    PreviewEditorServices services_;
};

}  // namespace klipta
