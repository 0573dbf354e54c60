#include "core/ErrorText.h"

#include <cstring>

#include <QException>

#include "core/AtomicFiles.h"
#include "core/CaptureTypes.h"
#include "platform/ScreenService.h"

namespace klipta::errortext {

QString forUser(const std::exception_ptr& error, const QString& fallback) {
    if (!error) {
        return fallback;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& captureError) {
        return captureError.message();
    } catch (const ScreenError& screenError) {
        return screenError.message();
    } catch (const FileSystemError& fileError) {
        return fileError.errorDescription();
    } catch (const QUnhandledException& wrapped) {
        // What a task run without passing its errors on threw.
        return wrapped.exception() ? forUser(wrapped.exception(), fallback) : fallback;
    } catch (...) {
        return fallback;
    }
}

QString systemText(int errorNumber) {
    // strerror is not thread-safe; files are written from worker threads.
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(errorNumber, buffer, sizeof(buffer)));
}

}  // namespace klipta::errortext
