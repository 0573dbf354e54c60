/*
 * Checks the general, shortcuts and appearance pages and the picture library by changing either
 * side and reading the other: a click on a control must reach the preferences, and a change of the
 * preferences or grants must reach the controls. Each page test opens its page through
 * SettingsPageTest, which builds the window over a fresh SettingsFixture with animations off.
 * Shortcut conflicts, picture imports and running animations finish on later turns of the event
 * loop, so those tests wait for a condition before they compare. The pure helpers for messages,
 * preview metrics, paths and key chips are tested directly, without a window or with one only at
 * hand.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include "core/Animations.h"
#include "settings/AppearanceSettingsPage.h"
#include "settings/BackgroundImageLibraryEditor.h"
#include "settings/BackgroundLivePreview.h"
#include "settings/FormTransition.h"
#include "settings/GeneralSettingsPage.h"
#include "settings/SettingsFixture.h"
#include "settings/SettingsForm.h"
#include "settings/ShortcutsSettingsPage.h"
#include "ui/ColorTokens.h"
#include "ui/GlassButton.h"
#include "ui/PermissionRows.h"
#include "ui/ShortcutRecorderView.h"
#include "ui/StatusMessageLabel.h"

namespace klipta {
namespace {

// A settings window opened on one page; changes happen at once unless a
// test turns the animations on.
class SettingsPageTest : public ::testing::Test {
protected:
    // The animation switch is shared by the whole process, so it is set here for each test and put
    // back in the destructor, also when an assertion ended the test early.
    SettingsPageTest() { animations::setEnabled(false); }
    ~SettingsPageTest() override {
        animations::setEnabled(true);
        appearance::setReduceMotion(false);
    }

    // Selects the section before the view is built, so the view starts on that page, and the
    // fixture's immediate preparation makes page() usable at once. If the page is of another type
    // the cast gives null; the expectation reports it but does not stop the calling test.
    template <typename Page>
    Page* open(SettingsSection section) {
        f.navigation.setSelection(section);
        view.reset(f.makeView());
        view->resize(760, 580);
        view->show();
        auto* page = qobject_cast<Page*>(view->page());
        EXPECT_NE(page, nullptr);
        return page;
    }

    // Declared before the view, so that the view is destroyed first, while the models it shows
    // still exist.
    test::SettingsFixture f;
    std::unique_ptr<SettingsView> view;
};

// ---------------------------------------------------------------------------
// General

using GeneralPageTest = SettingsPageTest;

// A box is locked exactly when its action is the only one switched on. With show alone on, box 0
// is disabled while copy and save stay enabled, since turning those on does no harm.
TEST_F(GeneralPageTest, TheLastAfterCaptureActionIsLocked) {
    struct Case {
        bool show, copy, save;
        bool enabled[3];
    };
    // The order matters, because the loop sets the three values one by one. Going down the table
    // in this order, at least one action is on after every single call; from the third case to the
    // fourth, for instance, copy goes off while save is already on.
    const Case cases[] = {
        {true, false, false, {false, true, true}},
        {true, true, false, {true, true, true}},
        {false, true, true, {true, true, true}},
        {false, false, true, {true, true, false}},
    };
    auto* page = open<GeneralSettingsPage>(SettingsSection::general);
    for (const Case& c : cases) {
        f.preferences->setAfterCaptureShowPreview(c.show);
        f.preferences->setAfterCaptureCopy(c.copy);
        f.preferences->setAfterCaptureSave(c.save);
        for (int i = 0; i < 3; ++i) {
            QCheckBox* box = page->afterCaptureBox(i);
            EXPECT_EQ(box->isEnabled(), c.enabled[i]) << c.show << c.copy << c.save << " box " << i;
            // Compared in both directions: a locked box must give the reason, and an unlocked one
            // must not.
            EXPECT_EQ(box->toolTip() == QStringLiteral("至少保留一项截图后操作"), !c.enabled[i]);
        }
    }

    // Copy and save on: turning copy off is accepted and save becomes locked.
    f.preferences->setAfterCaptureShowPreview(false);
    f.preferences->setAfterCaptureCopy(true);
    f.preferences->setAfterCaptureSave(true);
    // This click takes the path of a user's change through the page, where the loop above wrote to
    // the preferences directly.
    page->afterCaptureBox(1)->click();
    EXPECT_FALSE(f.preferences->afterCaptureCopy());
    EXPECT_FALSE(page->afterCaptureBox(2)->isEnabled());
    EXPECT_EQ(page->afterCaptureBox(2)->toolTip(), QStringLiteral("至少保留一项截图后操作"));
    // The box that was just switched off is free to be switched on again, so it shows its ordinary
    // help text.
    EXPECT_EQ(page->afterCaptureBox(1)->toolTip(), QStringLiteral("截图完成后自动复制到剪贴板"));
    // A write of off to the only action left is refused.
    EXPECT_FALSE(generalsettings::acceptsAfterCaptureWrite(false, false));
    // The first argument is the value to be written, the second whether another action is on.
    // Switching off needs another one; switching on does not.
    EXPECT_TRUE(generalsettings::acceptsAfterCaptureWrite(false, true));
    EXPECT_TRUE(generalsettings::acceptsAfterCaptureWrite(true, false));
}

// The switch has to show the entry's status after each attempt, not merely the last click. The
// fake starts as not registered, becomes enabled on a successful register call and goes back on
// unregister.
TEST_F(GeneralPageTest, TheLoginSwitchShowsWhatTheDesktopHolds) {
    auto* page = open<GeneralSettingsPage>(SettingsSection::general);
    ASSERT_NE(f.autostartEntry, nullptr);
    EXPECT_FALSE(page->loginSwitch()->isChecked());

    page->loginSwitch()->click();
    EXPECT_EQ(f.autostartEntry->calls, QStringList{"register"});
    EXPECT_TRUE(page->loginSwitch()->isChecked());
    // isVisibleTo() asks whether the label would show if the page did, so the result does not
    // depend on the window being on screen.
    EXPECT_FALSE(page->loginErrorLabel()->isVisibleTo(page));

    page->loginSwitch()->click();
    EXPECT_EQ(f.autostartEntry->calls.last(), QStringLiteral("unregister"));
    EXPECT_FALSE(page->loginSwitch()->isChecked());

    // A failure shows its text and the switch what the desktop still holds.
    f.autostartEntry->failure = QStringLiteral("无法写入自动启动项：只读");
    // A click toggles a check box by itself before the page can act. As the fake keeps its status
    // on failure, the page has to set the switch back to off.
    page->loginSwitch()->click();
    EXPECT_FALSE(page->loginSwitch()->isChecked());
    EXPECT_TRUE(page->loginErrorLabel()->isVisibleTo(page));
    EXPECT_EQ(page->loginErrorLabel()->text(), f.autostartEntry->failure);
    // The next change clears it.
    f.autostartEntry->failure.clear();
    page->loginSwitch()->click();
    EXPECT_TRUE(page->loginSwitch()->isChecked());
    EXPECT_FALSE(page->loginErrorLabel()->isVisibleTo(page));
}

// The fixture answers the folder panel from chosenFolder, which has no value at first, so the
// first click is a cancelled panel.
TEST_F(GeneralPageTest, TheSaveFolderIsChosenInAPanelAndShownShort) {
    auto* page = open<GeneralSettingsPage>(SettingsSection::general);
    // The resolved folder is where the panel has to start; the stored path is kept apart to show
    // that cancelling writes nothing.
    const QString before = f.preferences->resolvedSaveDirectory();
    const QString stored = f.preferences->saveDirectoryPath();
    // Cancelled: nothing changes.
    page->changeFolderButton()->click();
    EXPECT_EQ(f.folderPanelStarts, QStringList{before});
    EXPECT_EQ(f.preferences->saveDirectoryPath(), stored);

    const QString chosen = QDir::homePath() + QStringLiteral("/Pictures/Shots");
    f.chosenFolder = chosen;
    page->changeFolderButton()->click();
    EXPECT_EQ(f.preferences->saveDirectoryPath(), chosen);
    // Only the label is shortened. The preference above and the folder revealed below keep the
    // full path.
    EXPECT_EQ(page->folderLabel()->path(), QStringLiteral("~/Pictures/Shots"));
    page->revealButton()->click();
    EXPECT_EQ(f.revealed, QStringList{chosen});

    EXPECT_EQ(generalsettings::abbreviatedPath(QStringLiteral("/srv/shots")),
              QStringLiteral("/srv/shots"));
    // The home folder counts only as a whole path component. With a home of /home/u, the path
    // /home/ux/y merely begins with the same letters and must stay as it is.
    EXPECT_EQ(generalsettings::abbreviatedPath(QDir::homePath() + QStringLiteral("x/y")),
              QDir::homePath() + QStringLiteral("x/y"));
}

// The reminder is hidden while the grants are complete and appears once a refresh finds screen
// access missing.
TEST_F(GeneralPageTest, TheReminderLeadsToThePermissionsPage) {
    auto* page = open<GeneralSettingsPage>(SettingsSection::general);
    EXPECT_FALSE(page->reminderSection()->isVisibleTo(page));
    f.probes->screen = false;
    f.permissions->refresh();
    EXPECT_TRUE(page->reminderSection()->isVisibleTo(page));
    // This click replaces the page that holds the button. The page pointer must not be used after
    // it; what follows looks only at the navigation and the view.
    page->reminderButton()->click();
    EXPECT_EQ(f.navigation.selection(), SettingsSection::permissions);
    EXPECT_EQ(view->shownSection(), SettingsSection::permissions);
    QTest::qWait(0);  // the old page goes on a later turn
}

// Each click takes the third segment, and the test compares both the stored value and, where the
// picker has one, the caption that explains it.
TEST_F(GeneralPageTest, PickersWriteTheirSettingsAndCaptionsFollow) {
    auto* page = open<GeneralSettingsPage>(SettingsSection::general);
    page->speedPicker()->segment(2)->click();
    EXPECT_EQ(f.preferences->scrollingSpeed(), ScrollingCaptureSpeed::fast);
    EXPECT_EQ(page->speedCaption()->text(), QStringLiteral("滚动更快，适合静态文章或本地长列表"));
    page->formatPicker()->segment(2)->click();
    EXPECT_EQ(f.preferences->saveFormat(), SaveImageFormat::automatic);
    EXPECT_EQ(page->formatCaption()->text(),
              QStringLiteral("含透明通道用 PNG，不透明大图自动用高质量 JPEG"));
    page->themePicker()->segment(2)->click();
    EXPECT_EQ(f.preferences->theme(), AppTheme::dark);
}

// ---------------------------------------------------------------------------
// Shortcuts

using ShortcutsPageTest = SettingsPageTest;

// The button has to follow changes made outside the page in both directions, and finally its own
// click must restore the default and disable it again.
TEST_F(ShortcutsPageTest, RestoreDefaultsIsEnabledOnlyAwayFromTheDefaults) {
    auto* page = open<ShortcutsSettingsPage>(SettingsSection::shortcuts);
    EXPECT_FALSE(page->resetButton()->isEnabled());
    // Cleared: counts as different.
    f.preferences->setScrollShortcut(std::nullopt);
    EXPECT_TRUE(page->resetButton()->isEnabled());
    f.preferences->resetShortcutsToDefault();
    EXPECT_FALSE(page->resetButton()->isEnabled());
    // Another combination, on the last of the six.
    f.preferences->setGalleryShortcut(
        HotKeyShortcut{5, shortcutmask::ctrlKey | shortcutmask::shiftKey});
    EXPECT_TRUE(page->resetButton()->isEnabled());
    page->resetButton()->click();
    EXPECT_EQ(f.preferences->galleryShortcut(), CapturePreferences::defaultGalleryShortcut());
    EXPECT_FALSE(page->resetButton()->isEnabled());
}

// The window and gallery rows hold the same keys, but only the gallery row, the last one, gets the
// text, which names the other row.
TEST_F(ShortcutsPageTest, ConflictTextsShowUnderTheirRowsOnly) {
    auto* page = open<ShortcutsSettingsPage>(SettingsSection::shortcuts);
    // Rows: window, region, repeat region, scroll, quick bar, gallery.
    f.preferences->setGalleryShortcut(f.preferences->windowShortcut());
    // The conflict is not taken to be known as soon as the preference is set; the test waits until
    // the hot keys report it before it looks at the labels.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.hotKeys->galleryConflict().has_value(); }));
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(page->conflictLabel(row)->isVisibleTo(page), row == 5) << row;
    }
    EXPECT_EQ(page->conflictLabel(5)->text(),
              QStringLiteral("与「窗口截图」快捷键重复，请设置其他组合"));
    // The conflict also has to mark the section in the view, so that it can be noticed from
    // another page.
    EXPECT_TRUE(view->hasNotice(SettingsSection::shortcuts));
    f.preferences->setGalleryShortcut(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->conflictLabel(5)->isVisibleTo(page); }));
    // A cleared shortcut leaves the recorder with its prompt instead of key names.
    EXPECT_EQ(page->recorder(5)->fieldContent(), QStringList{"点击录制"});
}

// Without a recorded region the subtitle speaks of the last size in general. Afterwards it gives
// width and height; the region's position of 10, 10 plays no part.
TEST_F(ShortcutsPageTest, TheRepeatRowNamesTheLastRegionsSize) {
    auto* page = open<ShortcutsSettingsPage>(SettingsSection::shortcuts);
    EXPECT_EQ(page->subtitle(2)->text(),
              QStringLiteral("以固定相框复用上次区域尺寸，移到目标单击即拍"));
    f.preferences->recordLastRegionRect(QRectF(10, 10, 1280, 720));
    EXPECT_EQ(page->subtitle(2)->text(),
              QStringLiteral("以固定相框复用 1280 × 720，移到目标单击即拍"));
}

// Compares the number of chips in each of the seven groups, in order, so a key that is lost or
// split once too often shows up as a different count.
TEST_F(ShortcutsPageTest, BuiltInKeysSplitIntoChips) {
    auto* page = open<ShortcutsSettingsPage>(SettingsSection::shortcuts);
    const QList<QStringList> chips = page->builtInChips();
    ASSERT_EQ(chips.size(), 7);
    QList<int> counts;
    for (const QStringList& group : chips) {
        counts << static_cast<int>(group.size());
    }
    EXPECT_EQ(counts, (QList<int>{1, 2, 1, 3, 2, 3, 3}));
    EXPECT_EQ(chips[1], (QStringList{"F", "↑↓←→"}));
    // Only a slash with spaces around it separates keys. The first slash in this text has none, so
    // A/B stays one chip and C becomes the second.
    EXPECT_EQ(shortcutssettings::keyChips(QStringLiteral("A/B / C")), (QStringList{"A/B", "C"}));
}

// ---------------------------------------------------------------------------
// Appearance

using AppearancePageTest = SettingsPageTest;

// Row 0 is there for every style and row 1 only without a background. Rows 2, 3 and 4 belong to
// solid, gradient and image in that order, and rows 5 to 7 appear with any of these three.
TEST_F(AppearancePageTest, RowsFollowTheBackgroundStyle) {
    auto* page = open<AppearanceSettingsPage>(SettingsSection::appearance);
    struct Case {
        BackgroundStyle style;
        QList<bool> rows;
    };
    const Case cases[] = {
        {BackgroundStyle::none, {true, true, false, false, false, false, false, false}},
        {BackgroundStyle::solid, {true, false, true, false, false, true, true, true}},
        {BackgroundStyle::gradient, {true, false, false, true, false, true, true, true}},
        {BackgroundStyle::image, {true, false, false, false, true, true, true, true}},
    };
    for (const Case& c : cases) {
        f.preferences->setStyle(c.style);
        QList<bool> shown;
        // The whole list is collected before it is compared, so a failure prints the state of all
        // rows for that style.
        for (QWidget* row : page->styleRows()) {
            shown << row->isVisibleTo(page);
        }
        EXPECT_EQ(shown, c.rows) << rawValue(c.style).toStdString();
    }
}

// A change of the style or of glass fusion brings its rows and the warning
// in and takes them out with the transition: they grow from nothing while
// they fade in and shrink away before they are hidden. A change of the
// accessibility grant, or any change while the desktop asks for less motion,
// shows at once.
TEST_F(AppearancePageTest, RowsComeAndGoWithTheTransition) {
    // The grant is withheld from the start, because the fusion warning used further down can
    // appear only without it.
    f.probes->accessibility = false;
    f.permissions->refresh();
    f.preferences->setStyle(BackgroundStyle::none);
    auto* page = open<AppearanceSettingsPage>(SettingsSection::appearance);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QWidget* shadow = page->styleRows()[1];
    QWidget* colour = page->styleRows()[2];
    QWidget* gradient = page->styleRows()[3];
    // Switched on only after the page is open and exposed, so the first transition to run is the
    // one caused by the next change of style.
    animations::setEnabled(true);

    f.preferences->setStyle(BackgroundStyle::solid);
    EXPECT_TRUE(colour->isVisibleTo(page)) << "coming in";
    // The row grows by its maximum height. Right after the change it has to be below the full
    // height, or the row would jump into place.
    EXPECT_LT(colour->maximumHeight(), colour->sizeHint().height()) << "from nothing";
    EXPECT_NE(colour->graphicsEffect(), nullptr) << "fading in";
    EXPECT_TRUE(shadow->isVisibleTo(page)) << "still going";
    // Both ends of the transition are awaited: the old row hidden, and the new row's height limit
    // lifted again. QWIDGETSIZE_MAX is Qt's value for no limit, and a lower one left behind would
    // keep the row from growing with its content.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !shadow->isVisibleTo(page) && colour->maximumHeight() == QWIDGETSIZE_MAX; },
        2000));
    // The fade effect has to be removed once the row is fully shown.
    EXPECT_EQ(colour->graphicsEffect(), nullptr);
    EXPECT_GT(colour->height(), 0);

    // The style is solid and the grant is missing, so switching fusion on completes the conditions
    // for the warning.
    f.preferences->setUseRealBackdropFusion(true);
    EXPECT_TRUE(page->warningSection()->isVisibleTo(page));
    EXPECT_LT(page->warningSection()->maximumHeight(), QWIDGETSIZE_MAX) << "coming in";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->warningSection()->maximumHeight() == QWIDGETSIZE_MAX; }, 2000));
    f.probes->accessibility = true;
    f.permissions->refresh();
    EXPECT_FALSE(page->warningSection()->isVisibleTo(page)) << "a grant is not animated";

    // Animations are still enabled here, so it is the request for less motion alone that makes the
    // next change immediate.
    appearance::setReduceMotion(true);
    f.preferences->setStyle(BackgroundStyle::gradient);
    EXPECT_FALSE(colour->isVisibleTo(page));
    EXPECT_TRUE(gradient->isVisibleTo(page));
    EXPECT_EQ(gradient->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(gradient->graphicsEffect(), nullptr);
}

// The warning needs fusion on, a style other than none, and accessibility missing. The test starts
// with the style as the one condition not met, meets it, and then takes the missing grant away
// again.
TEST_F(AppearancePageTest, TheFusionWarningNeedsAllThreeConditions) {
    auto* page = open<AppearanceSettingsPage>(SettingsSection::appearance);
    f.preferences->setUseRealBackdropFusion(true);
    f.probes->accessibility = false;
    f.permissions->refresh();
    f.preferences->setStyle(BackgroundStyle::none);
    EXPECT_FALSE(page->warningSection()->isVisibleTo(page));
    f.preferences->setStyle(BackgroundStyle::gradient);
    EXPECT_TRUE(page->warningSection()->isVisibleTo(page));
    f.probes->accessibility = true;
    f.permissions->refresh();
    EXPECT_FALSE(page->warningSection()->isVisibleTo(page));
    // Withheld once more so that the warning and its button are back for the click below.
    f.probes->accessibility = false;
    f.permissions->refresh();

    // The button only switches pages.
    const double padding = f.preferences->padding();
    page->warningButton()->click();
    EXPECT_EQ(f.navigation.selection(), SettingsSection::permissions);
    EXPECT_TRUE(f.preferences->useRealBackdropFusion());
    EXPECT_EQ(f.preferences->style(), BackgroundStyle::gradient);
    EXPECT_EQ(f.preferences->padding(), padding);
    // Gives the event loop a turn, so that the replaced page can go before the test ends.
    QTest::qWait(0);
}

// Both values are set before the page opens, because filling the sliders is the moment when a
// rounded value could slip back into the preferences.
TEST_F(AppearancePageTest, AValueOffTheSliderGridIsShownButNeverWrittenBack) {
    f.preferences->setCornerRadius(12.5);
    f.preferences->setPadding(64);
    auto* page = open<AppearanceSettingsPage>(SettingsSection::appearance);
    f.preferences->setStyle(BackgroundStyle::solid);
    EXPECT_EQ(page->cornerRadiusValue()->text(), QStringLiteral("12 pt"));
    EXPECT_EQ(page->cornerRadiusSlider()->accessibleDescription(), QStringLiteral("12 点"));
    EXPECT_EQ(page->paddingValue()->text(), QStringLiteral("64 pt"));
    EXPECT_EQ(page->paddingSlider()->accessibleDescription(), QStringLiteral("64 点"));
    // Runs pending events first, so that a write queued while the page was filled would be seen by
    // the two checks below.
    QApplication::processEvents();
    EXPECT_EQ(f.preferences->cornerRadius(), 12.5);
    // The store is read as well as the preference, since both have to keep the exact 12.5.
    EXPECT_EQ(f.defaults.value(CapturePreferences::kCornerRadiusKey).toDouble(), 12.5);

    // Moving the slider writes its step.
    page->cornerRadiusSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // One step up from the shown 12 gives 14, the next point of a 2 pt grid, and not 14.5. The
    // padding below moves by 8, from 64 to 56.
    EXPECT_EQ(f.preferences->cornerRadius(), 14);
    page->paddingSlider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(f.preferences->padding(), 56);
    EXPECT_EQ(page->paddingValue()->text(), QStringLiteral("56 pt"));
}

// A swatch is marked when the colour is close to its preset. The offsets of 0.004 are about one
// step of an 8-bit channel, as 0.004 × 255 is 1.02, and the third swatch must still match.
TEST_F(AppearancePageTest, SwatchesShowTheMatchingPresetAndChangeOnlyTheColour) {
    f.preferences->setStyle(BackgroundStyle::solid);
    f.preferences->setColor(Rgb{96.0 / 255 + 0.004, 125.0 / 255, 139.0 / 255 - 0.004, 1});
    auto* page = open<AppearanceSettingsPage>(SettingsSection::appearance);
    // Asks the swatches anew on each call, so the same helper serves before and after every
    // change.
    const auto selected = [&] {
        QList<bool> out;
        for (SolidColorSwatch* swatch : page->solidSwatches()) {
            out << swatch->isSelectedSwatch();
        }
        return out;
    };
    EXPECT_EQ(selected(), (QList<bool>{false, false, true, false}));
    // A colour near no preset leaves all swatches unmarked; the nearest one is not chosen in its
    // place.
    f.preferences->setColor(Rgb{0.3, 0.8, 0.1, 1});
    EXPECT_EQ(selected(), (QList<bool>{false, false, false, false}));

    const double padding = f.preferences->padding();
    page->solidSwatches()[3]->click();
    EXPECT_EQ(selected(), (QList<bool>{false, false, false, true}));
    EXPECT_EQ(f.preferences->style(), BackgroundStyle::solid);
    EXPECT_EQ(f.preferences->padding(), padding);

    f.preferences->setStyle(BackgroundStyle::gradient);
    page->gradientSwatches()[2]->click();
    EXPECT_EQ(f.preferences->gradient(), GradientPreset::aurora);
    // The mark has to move along with the preference, so one swatch that must have it and one that
    // must not are checked.
    EXPECT_TRUE(page->gradientSwatches()[2]->isSelectedSwatch());
    EXPECT_FALSE(page->gradientSwatches()[0]->isSelectedSwatch());
}

// With a background the numbers fit an inset of 8 + 0.15 × padding and a corner of 0.6 × radius:
// padding 64 and radius 12 give 17.6 and 7.2. Their shadow stays at 0.25 whatever the switch says.
// Without a background, inset and corner are fixed and the switch decides between 0.25 and 0.
TEST(BackgroundLivePreviewTest, TheSampleFollowsPaddingRadiusAndShadow) {
    struct Case {
        BackgroundStyle style;
        double padding, radius;
        bool shadow;
        livepreview::Metrics expected;
    };
    const Case cases[] = {
        {BackgroundStyle::none, 160, 32, true, {8, 14, 0.25}},
        {BackgroundStyle::none, 0, 0, false, {8, 14, 0}},
        {BackgroundStyle::solid, 0, 0, false, {0, 8, 0.25}},
        {BackgroundStyle::gradient, 64, 12, false, {7.2, 17.6, 0.25}},
        {BackgroundStyle::image, 160, 32, true, {19.2, 32, 0.25}},
    };
    for (const Case& c : cases) {
        const livepreview::Metrics m = livepreview::metrics(c.style, c.padding, c.radius, c.shadow);
        // Compared with a small tolerance, because products such as 0.6 × 12 need not be exact in
        // floating point.
        EXPECT_NEAR(m.cornerRadius, c.expected.cornerRadius, 1e-9);
        EXPECT_NEAR(m.inset, c.expected.inset, 1e-9);
        EXPECT_EQ(m.shadowOpacity, c.expected.shadowOpacity);
    }
}

// ---------------------------------------------------------------------------
// Picture library

class BackgroundLibraryEditorTest : public SettingsPageTest {
protected:
    // Writes a small but real PNG, so that an import can read it.
    QString picture(const QString& name) {
        const QString path = files.path() + QLatin1Char('/') + name;
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Has the name of a picture but holds plain text, so the import fails on the content and not
    // on a missing file. The file is closed on return, before any import can open it.
    QString broken(const QString& name) {
        const QString path = files.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        return path;
    }
    // The style is set first, because the library's row is shown only for the image style.
    BackgroundImageLibraryEditor* openLibrary() {
        f.preferences->setStyle(BackgroundStyle::image);
        auto* page = open<AppearanceSettingsPage>(SettingsSection::appearance);
        return page->library();
    }
    // Runs an import through the add button and returns once it has added a picture or reported an
    // error. An empty list is a cancelled panel, which does neither and would run into the
    // timeout.
    void importAndWait(BackgroundImageLibraryEditor* library, const QStringList& paths) {
        const int before = static_cast<int>(f.preferences->backgroundImages().size());
        // Set up before the click so that no signal is missed. An error text left by an earlier
        // import would meet the condition below at once, so at least one change since then is
        // required too.
        QSignalSpy messages(&view->state(), &SettingsViewState::changed);
        f.chosenImages = paths;
        library->addButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !messages.isEmpty() && (f.preferences->backgroundImages().size() > before ||
                                               !view->state().imageError().isEmpty());
            },
            10000));
        // Leaves a little time for work still queued behind the signal, so the tests look at a
        // library that has settled.
        QTest::qWait(20);
    }
    // Adds this many pictures to those already there, straight through the preferences, so it
    // works before a page is open. The import runs in the background and is awaited through its
    // future.
    void fillTo(int count) {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            paths << picture(QStringLiteral("fill-%1.png").arg(i));
        }
        QFuture<BackgroundImageImportSummary> done =
            f.preferences->addBackgroundImages(paths, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 10000));
        QTest::qWait(20);
    }

    // The source pictures lie apart from the fixture's own folder, where the imported ones are
    // kept.
    QTemporaryDir files;
};

// The second number counts files above the limit and the third those that could not be read. The
// first, the pictures added, does not change the text, and with nothing skipped or failed there is
// no message.
TEST(BackgroundLibraryMessagesTest, ImportMessagesNameWhatWasSkippedAndWhatFailed) {
    struct Case {
        BackgroundImageImportSummary summary;
        const char* message;
    };
    const Case cases[] = {
        {{1, 2, 3}, "最多保存 10 张图片，已跳过 2 张，另有 3 张无法读取。"},
        {{0, 12, 0}, "最多保存 10 张图片，已跳过超出上限的 12 张。"},
        {{4, 0, 1}, "有 1 张图片无法读取，请更换其他图片。"},
        {{3, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backgroundlibrary::importMessage(c.summary), QString::fromUtf8(c.message));
    }
    EXPECT_EQ(backgroundlibrary::headerTitle(10), QStringLiteral("图片库（10/10）"));
}

// The same mix of files gives different messages depending on its order. From nine pictures, two
// broken files leave the count at nine and the third file makes ten. With the readable file first,
// ten is reached at once, so the other two are skipped without being read and are not reported as
// unreadable.
TEST_F(BackgroundLibraryEditorTest, TheLimitIsTestedBeforeEachFileIsRead) {
    auto* library = openLibrary();
    EXPECT_TRUE(library->emptyState()->isVisibleTo(library));
    fillTo(9);
    EXPECT_EQ(library->headerLabel()->text(), QStringLiteral("图片库（9/10）"));
    EXPECT_TRUE(library->addButton()->isEnabled());

    // Unreadable files use up no place: the readable one after them is added.
    importAndWait(library, {broken("a.png"), broken("b.png"), picture("c.png")});
    EXPECT_EQ(f.preferences->backgroundImages().size(), 10);
    EXPECT_EQ(library->messageLabel()->text(),
              QStringLiteral("有 2 张图片无法读取，请更换其他图片。"));
    EXPECT_EQ(f.preferences->backgroundImages().last().displayName, QStringLiteral("c.png"));
    // The picture just imported also becomes the selected one.
    EXPECT_EQ(f.preferences->selectedImageID(), f.preferences->backgroundImages().last().id);
    EXPECT_EQ(library->headerLabel()->text(), QStringLiteral("图片库（10/10）"));
    // At ten of ten the button is disabled, so a further import cannot be started from here.
    EXPECT_FALSE(library->addButton()->isEnabled());

    // In the reverse order the readable file takes the last place and the
    // two others count as above the limit.
    f.preferences->removeBackgroundImage(f.preferences->backgroundImages().last().id);
    importAndWait(library, {picture("d.png"), broken("e.png"), broken("f.png")});
    EXPECT_EQ(library->messageLabel()->text(),
              QStringLiteral("最多保存 10 张图片，已跳过超出上限的 2 张。"));
    EXPECT_EQ(f.preferences->backgroundImages().last().displayName, QStringLiteral("d.png"));
}

// An error message stays until an import without errors replaces it; opening the panel and
// cancelling is not enough.
TEST_F(BackgroundLibraryEditorTest, ACleanImportClearsTheMessageAndSwitchesToPictures) {
    auto* library = openLibrary();
    importAndWait(library, {broken("x.png")});
    EXPECT_TRUE(library->messageLabel()->isVisibleTo(library));
    // Cancelling the panel keeps the message.
    f.chosenImages.clear();
    library->addButton()->click();
    EXPECT_TRUE(library->messageLabel()->isVisibleTo(library));

    // Takes the library out of sight and back before the next import, with the same editor still
    // in use.
    f.preferences->setStyle(BackgroundStyle::gradient);
    f.preferences->setStyle(BackgroundStyle::image);
    importAndWait(library, {picture("ok.png")});
    EXPECT_FALSE(library->messageLabel()->isVisibleTo(library));
    EXPECT_EQ(f.preferences->style(), BackgroundStyle::image);
    // One tile only: the broken file from the first import left no entry behind.
    ASSERT_EQ(library->tiles().size(), 1);
    EXPECT_TRUE(library->tiles().first()->isSelectedTile());
}

TEST_F(BackgroundLibraryEditorTest, OnlyATilesOwnDragReordersTheLibrary) {
    fillTo(3);
    auto* library = openLibrary();
    const QList<BackgroundImageItem> items = f.preferences->backgroundImages();
    QList<BackgroundImageTile*> tiles = library->tiles();
    ASSERT_EQ(tiles.size(), 3);

    // Sends the event straight to the tile and returns whether it was accepted. sendEvent()
    // delivers at once, so the preferences can be compared right after the call.
    const auto enter = [&](BackgroundImageTile* tile, QMimeData* data) {
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(tile, &event);
        return event.isAccepted();
    };
    const auto drop = [&](BackgroundImageTile* tile, QMimeData* data) {
        QDropEvent event(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tile, &event);
        return event.isAccepted();
    };

    // Text from another application: refused, so its source keeps it.
    QMimeData text;
    // The text is the valid id of a picture in this library, so only the kind of data can be the
    // reason to refuse it.
    text.setText(items[0].id.toString(QUuid::WithoutBraces));
    EXPECT_FALSE(enter(tiles[2], &text));
    EXPECT_FALSE(drop(tiles[2], &text));
    // Our own type, but from another process.
    QMimeData foreign;
    // The type and the picture id are both right here; the number in front of the id is what marks
    // the drag as foreign.
    foreign.setData(QString::fromLatin1(backgroundlibrary::kMimeType),
                    "1 " + items[0].id.toByteArray(QUuid::WithoutBraces));
    EXPECT_FALSE(enter(tiles[2], &foreign));
    EXPECT_EQ(f.preferences->backgroundImages(), items);

    // A tile's drag: entering a tile moves the dragged item into its place.
    view->state().setDraggingImageID(items[0].id);
    // The caller owns the data that dragData() returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> own(backgroundlibrary::dragData(items[0].id));
    EXPECT_TRUE(enter(tiles[2], own.get()));
    // The first item goes to the third place and the others move up: 0, 1, 2 becomes 1, 2, 0.
    QList<BackgroundImageItem> moved = f.preferences->backgroundImages();
    EXPECT_EQ(moved[2].id, items[0].id);
    EXPECT_EQ(moved[0].id, items[1].id);
    EXPECT_EQ(library->tiles()[2], tiles[0]);  // the dragged tile itself survives
    // The tile is drawn faint for as long as its drag lasts and returns to full strength after the
    // drop.
    EXPECT_DOUBLE_EQ(tiles[0]->drawnOpacity(), 0.45);
    // Dropping ends the drag and moves nothing more.
    EXPECT_TRUE(drop(tiles[0], own.get()));
    EXPECT_FALSE(view->state().draggingImageID());
    EXPECT_EQ(f.preferences->backgroundImages(), moved);
    EXPECT_DOUBLE_EQ(tiles[0]->drawnOpacity(), 1.0);
}

// Deleting a picture fades its tile away while the tiles after it glide
// into place (0.15 s, ease-out); a drag entering a tile glides the tiles to
// the new order (0.18 s, ease-in-out). With less motion both happen at once.
TEST_F(BackgroundLibraryEditorTest, TilesGlideOnDeleteAndReorder) {
    fillTo(4);
    auto* library = openLibrary();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QList<BackgroundImageTile*> tiles = library->tiles();
    ASSERT_EQ(tiles.size(), 4);
    // The places are noted before anything moves, so that both the start and the end of each glide
    // can be checked against them.
    const QRect firstPlace = tiles[0]->geometry();
    const QRect secondPlace = tiles[1]->geometry();
    animations::setEnabled(true);

    // The delete button belongs to the hovered tile, so hovering is set by hand before the click.
    view->state().setHoveredImageID(tiles[0]->item().id);
    // The tile is deleted once it has faded. The QPointer turns null at that moment, where a plain
    // pointer would dangle.
    QPointer<BackgroundImageTile> gone = tiles[0];
    gone->deleteButton()->click();
    const QVariantAnimation* glide = library->tileGlide();
    ASSERT_NE(glide, nullptr);
    EXPECT_EQ(glide->duration(), 150);
    EXPECT_EQ(glide->easingCurve(), FormMotion::removal().curve);
    EXPECT_EQ(tiles[1]->geometry(), secondPlace) << "it starts where it was";
    EXPECT_TRUE(gone && gone->isVisible()) << "fading";
    // A tile on its way out must not take clicks meant for the tiles gliding into its place.
    EXPECT_TRUE(gone->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Waits for the end of the glide and for the deletion of the tile, since neither is taken to
    // imply the other.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->tileGlide() == nullptr && !gone; }, 2000));
    EXPECT_EQ(tiles[1]->geometry(), firstPlace);

    // A drag of the (now) first tile entering the third.
    tiles = library->tiles();
    const QRect thirdPlace = tiles[2]->geometry();
    std::unique_ptr<QMimeData> drag(backgroundlibrary::dragData(tiles[0]->item().id));
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tiles[2], &enter);
    glide = library->tileGlide();
    ASSERT_NE(glide, nullptr);
    EXPECT_EQ(glide->duration(), 180);
    EXPECT_EQ(glide->easingCurve(), FormMotion::reorder().curve);
    // The list still has the order from before the drag, so tiles[0] is the dragged tile. It
    // starts at the first place and must end at the third.
    EXPECT_EQ(tiles[0]->geometry(), firstPlace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->tileGlide() == nullptr; }, 2000));
    EXPECT_EQ(tiles[0]->geometry(), thirdPlace);

    // Less motion: the next delete changes the grid at once.
    appearance::setReduceMotion(true);
    // The drag changed the order, so the list is fetched once more to find the tile that is first
    // now.
    tiles = library->tiles();
    gone = tiles[0];
    view->state().setHoveredImageID(gone->item().id);
    gone->deleteButton()->click();
    EXPECT_EQ(library->tileGlide(), nullptr);
    // Either outcome will do: the tile may be deleted already or only hidden, to be deleted later.
    EXPECT_FALSE(gone && gone->isVisible());
    EXPECT_EQ(tiles[1]->geometry(), firstPlace);
}

// The second picture is selected and deleted, so the selection has to move to the one that
// remains.
TEST_F(BackgroundLibraryEditorTest, DeletingTheSelectedPictureSelectsTheFirst) {
    fillTo(2);
    auto* library = openLibrary();
    const QList<BackgroundImageItem> items = f.preferences->backgroundImages();
    f.preferences->selectBackgroundImage(items[1].id);
    BackgroundImageTile* tile = library->tiles()[1];
    view->state().setHoveredImageID(items[1].id);
    ASSERT_TRUE(tile->deleteButton()->isVisibleTo(tile));
    // The name includes the picture's own, so that a screen reader can tell the delete buttons
    // apart.
    EXPECT_EQ(tile->deleteButton()->accessibleName(),
              QStringLiteral("删除") + items[1].displayName);
    tile->deleteButton()->click();
    EXPECT_EQ(f.preferences->selectedImageID(), items[0].id);
    library->tiles()[0]->click();
    // This removal goes past the tile and straight to the preferences; the editor has to follow it
    // too.
    f.preferences->removeBackgroundImage(items[0].id);
    EXPECT_TRUE(library->emptyState()->isVisibleTo(library));
    // An empty library does not change the style: image stays chosen although no picture is left.
    EXPECT_EQ(f.preferences->style(), BackgroundStyle::image);
}

}  // namespace
}  // namespace klipta
