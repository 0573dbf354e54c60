#include "ui/QtTranslations.h"

#include <clocale>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace klipta::qttranslations {

QTranslator* install() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return nullptr;
    }
    auto* translator = new QTranslator(application);
    // "qtbase" holds the widgets' and dialogs' texts.
    if (!translator->load(
            QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China),
            QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

bool useChineseLocale() {
    QLocale::setDefault(
        QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    // Only the messages: the character set and the formats the environment
    // chose stay, and the text comes in the character set in use.
    for (const char* name : {"zh_CN.UTF-8", "zh_CN.utf8", "zh_SG.UTF-8", "zh_SG.utf8"}) {
        if (std::setlocale(LC_MESSAGES, name) != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace klipta::qttranslations
