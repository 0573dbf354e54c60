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

// The interface's locale, Simplified Chinese, for what the toolkit and the
// system word themselves: dates and month names in the toolkit's dialogs,
// and the system's own error texts (strerror), which the application shows
// after a Chinese message of its own ("无法保存截图：只读文件系统"). The
// system's texts follow only where a Chinese locale is installed; elsewhere
// they stay as they were. Call once, on the main thread, after the
// application object exists (it reads the locale from the environment) and
// before the application starts threads of its own. True when the system's
// texts are now Chinese.
bool useChineseLocale();

}  // namespace klipta::qttranslations
