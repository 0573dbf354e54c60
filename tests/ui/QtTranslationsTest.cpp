#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace klipta
