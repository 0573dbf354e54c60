#include <cerrno>
#include <clocale>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include "core/AtomicFiles.h"
#include "support/TempDir.h"
#include "ui/QtTranslations.h"

namespace klipta {
namespace {

QStringList buttonTexts(const QWidget& dialog) {
    QStringList texts;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty()) {
            texts << button->text();
        }
    }
    return texts;
}

// The toolkit's own dialogs speak the interface's Simplified Chinese,
// whatever the locale: the save-as dialog's buttons and labels, the standard
// buttons of any dialog.
TEST(QtTranslationsTest, TheToolkitsOwnDialogsSpeakSimplifiedChinese) {
    QTranslator* translator = qttranslations::install();
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);  // the toolkit's own, to look inside
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList buttons = buttonTexts(dialog);
    EXPECT_TRUE(buttons.contains(QStringLiteral("保存(&S)")) ||
                buttons.contains(QStringLiteral("保存")))
        << buttons.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消")))
        << buttons.join(QLatin1Char('|')).toStdString();
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        labels << label->text();
    }
    EXPECT_FALSE(labels.contains(QStringLiteral("File &name:")))
        << labels.join(QLatin1Char('|')).toStdString();

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

    QCoreApplication::removeTranslator(translator);
    delete translator;
    QDialogButtonBox english(QDialogButtonBox::Cancel);
    EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
}

// The system's texts that follow the application's Chinese messages (a
// failed save: "…：只读文件系统") and the dates of the toolkit's dialogs come
// in Chinese where the system has a Chinese locale, whatever the
// environment's. A locale folder holding only the Chinese messages' name
// stands in for a system with the locale installed; the texts themselves are
// the C library's own.
TEST(QtTranslationsTest, TheSystemsTextsAndTheDialogsDatesAreChineseWhereTheSystemHasThem) {
    const QString installed = QStringLiteral("/usr/lib/locale/C.utf8/LC_MESSAGES/SYS_LC_MESSAGES");
    ASSERT_TRUE(QFile::exists(installed)) << "the C library's C.UTF-8 locale is not installed";
    QTemporaryDir locales;
    const QString messages = locales.filePath(QStringLiteral("zh_CN.UTF-8/LC_MESSAGES"));
    ASSERT_TRUE(QDir().mkpath(messages));
    ASSERT_TRUE(QFile::copy(installed, messages + QStringLiteral("/SYS_LC_MESSAGES")));
    test::ScopedEnv path("LOCPATH", QFile::encodeName(locales.path()));
    test::ScopedEnv language("LANGUAGE", QByteArray());

    const QByteArray before = std::setlocale(LC_MESSAGES, nullptr);
    const QLocale defaultBefore;
    const auto restore = qScopeGuard([&] {
        std::setlocale(LC_MESSAGES, before.constData());
        QLocale::setDefault(defaultBefore);
    });
    ASSERT_TRUE(qttranslations::useChineseLocale());
    EXPECT_EQ(FileSystemError(EROFS).errorDescription(), QStringLiteral("只读文件系统"))
        << "the C library's Chinese texts (libc-l10n) are not installed";
    EXPECT_EQ(QLocale().monthName(1), QStringLiteral("一月"));
}

}  // namespace
}  // namespace klipta
