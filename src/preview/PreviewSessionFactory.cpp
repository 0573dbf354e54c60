/*
 * Builds both kinds of preview session from the one set of services the factory holds, and moves
 * encoding preparation onto the I/O pool.
 */
#include "preview/PreviewSessionFactory.h"

#include "imageio/ImageExportCodec.h"
#include "platform/Concurrency.h"

namespace klipta {

std::unique_ptr<PreviewSession> PreviewEditorSessionFactory::makeSession(
    const CaptureResult& result, std::optional<QPointF> anchor,
    const PreviewEditorBehavior& behavior) {
    return std::make_unique<PreviewEditorSession>(result, anchor, behavior, services_);
}

std::unique_ptr<PreviewSession> PreviewEditorSessionFactory::makeSavedScreenshotSession(
    const QString& path, std::optional<QPointF> anchor, const PreviewEditorBehavior& behavior) {
    return PreviewEditorSession::openingSavedScreenshot(path, anchor, behavior, services_);
}

void PreviewEditorSessionFactory::prepareEncoding(QSize size) {
    // `size` is captured by value, so the task needs neither the factory nor the caller's argument
    // when it runs.
    pools::io().start([size] { ImageExportCodec::prepareEncoding(size); });
}

}  // namespace klipta
