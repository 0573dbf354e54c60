#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QTest>

namespace klipta::test {

// Whether background results are still on their way to `context`: each
// continuation of core/FutureContinuation.h is a QFutureWatcher child of its
// context until its handler has run.
inline bool hasPendingContinuations(const QObject& context) {
    return !context.findChildren<QFutureWatcherBase*>(Qt::FindDirectChildrenOnly).isEmpty();
}

// Waits until every background result `context` waits for has come back and
// been handled: what it shows then is final, without a guess at how long the
// work takes.
inline bool waitForContinuations(const QObject& context, int timeoutMs = 10000) {
    return QTest::qWaitFor([&] { return !hasPendingContinuations(context); }, timeoutMs);
}

}  // namespace klipta::test
