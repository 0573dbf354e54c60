#pragma once

class QTranslator;

namespace klipta::qttranslations {

// Makes the toolkit's own texts (the buttons and labels of its file, colour
// and message dialogs, the standard context menus) Simplified Chinese. The
// interface is Simplified Chinese whatever the locale says, so the toolkit
// follows it rather than the locale: an English or a Traditional Chinese
// locale would otherwise mix languages, or scripts, in one window. Call once
// after the application object exists. Gives the installed translator (the
// application owns it), or null when the translations are not installed on
// this system (the toolkit then speaks English).
QTranslator* install();

}  // namespace klipta::qttranslations
