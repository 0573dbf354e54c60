#pragma once

#include <utility>

#include <QObject>
#include <QPointer>

namespace klipta {

// A callback bound to a receiver, for the interfaces that take a plain
// function: it calls `fn` only while `receiver` exists, so a call that comes
// after the receiver's end does nothing. `fn` returns nothing.
template <typename F>
auto whileAlive(QObject* receiver, F fn) {
    return [guard = QPointer<QObject>(receiver), fn = std::move(fn)](auto&&... args) mutable {
        if (guard) {
            fn(std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace klipta
