#pragma once

#include <string>

// What the application's own command line asks for before anything starts:
// a person trying `klipta-app --help` gets an answer instead of a tray
// application that may stay out of sight.
namespace klipta::appcommandline {

enum class Request { run, help, version };

// --help or -h anywhere: help; otherwise --version anywhere: version;
// anything else (Qt's own options among it) runs the application.
Request parse(int argc, const char* const* argv);

// What the application does, how to reach and quit it, its default
// shortcuts. English unless `chinese`.
std::string helpText(bool chinese);

// True when the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty names a Chinese locale.
bool prefersChinese();

}  // namespace klipta::appcommandline
