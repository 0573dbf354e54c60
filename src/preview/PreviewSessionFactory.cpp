#include "preview/PreviewSessionFactory.h"

namespace klipta {

std::unique_ptr<PreviewSession> PreviewEditorSessionFactory::makeSession(
    const CaptureResult& result, std::optional<QPointF> anchor,
    const PreviewEditorBehavior& behavior) {
    return std::make_unique<PreviewEditorSession>(result, anchor, behavior, services_);
}

QFuture<CaptureResult> PreviewEditorSessionFactory::loadExistingImage(const QString& path) {
    return PreviewEditorSession::loadExistingImage(path);
}

}  // namespace klipta
