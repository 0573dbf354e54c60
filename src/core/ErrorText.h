#pragma once

#include <exception>

#include <QString>

namespace klipta::errortext {

// The text a person is shown for `error`. The system's own errors are
// written for the user (a capture error's message, a refusal of the screen,
// the system's text of a failed file call) and are shown as they are.
// Anything else, an exception of the toolkit or of a library (out of memory,
// a type nobody expected), describes itself in words meant for a developer,
// "std::bad_alloc" or just "std::exception": the user gets `fallback`
// instead. An error wrapped by a background task is looked at unwrapped.
QString forUser(const std::exception_ptr& error, const QString& fallback);

// The system's text for an errno value, in the user's language.
QString systemText(int errorNumber);

}  // namespace klipta::errortext
