/*
 * Checks the quick bar's logic without showing a widget: the view model's defaults, the order and
 * movement of the bar's focus, the background choices and the mapping from keys to actions. Tests
 * that need settings build their own TestPreferences, so nothing one of them writes reaches
 * another. Background choices are followed in both directions: settings are read as a choice, and
 * a choice is applied back to the settings. The focus and key tests are tables whose rows hold an
 * input state and the expected result, so a new rule can be covered by a new row.
 */
#include <QSet>

#include <gtest/gtest.h>

#include "QuickBarTestSupport.h"
#include "core/BackgroundImageItem.h"
#include "quickbar/BackgroundChoiceItem.h"
#include "quickbar/QuickBarKeys.h"
#include "quickbar/QuickBarViewModel.h"

namespace klipta {
namespace {

using test::TestPreferences;
using Item = QuickBarItem;

// The ids are random, so two calls never share a picture; a test has to keep the returned list to
// name a picture later. Only records are made: no image file is written for the "%1.png" names.
QList<BackgroundImageItem> pictures(int count) {
    QList<BackgroundImageItem> list;
    for (int i = 0; i < count; ++i) {
        list.append(BackgroundImageItem{QUuid::createUuid(), QStringLiteral("%1.png").arg(i),
                                        QStringLiteral("图 %1").arg(i)});
    }
    return list;
}

TEST(QuickBarViewModelTest, StartsFocusedOnWindowCaptureWithTheGalleryHeight) {
    QuickBarViewModel model;
    EXPECT_EQ(model.focusedItem(), Item::captureWindow);
    EXPECT_EQ(model.drawerHeight(), 396);
    EXPECT_EQ(model.activeDrawer(), std::nullopt);
    EXPECT_EQ(model.backgroundGridColumnCount(), 4);
}

TEST(QuickBarViewModelTest, OrdersTheTopBarControls) {
    TestPreferences settings;
    // Fresh settings hold no last region, so the item that repeats it is left out.
    const QList<Item> seven{Item::captureWindow,    Item::captureRegion, Item::captureScroll,
                            Item::backgroundPicker, Item::fusionToggle,  Item::gallery,
                            Item::settings};
    EXPECT_EQ(quickbaritems::orderedItems(*settings.preferences), seven);
    settings.preferences->recordLastRegionRect(QRectF(0, 0, 300, 200));
    QList<Item> eight = seven;
    // Index 2 is the place right after captureRegion. The insert works on a copy, so `seven` keeps
    // its order.
    eight.insert(2, Item::captureRepeatRegion);
    EXPECT_EQ(quickbaritems::orderedItems(*settings.preferences), eight);
}

TEST(QuickBarViewModelTest, MovesTheFocusWithWrapAround) {
    const QList<Item> eight{Item::captureWindow, Item::captureRegion,    Item::captureRepeatRegion,
                            Item::captureScroll, Item::backgroundPicker, Item::fusionToggle,
                            Item::gallery,       Item::settings};
    QList<Item> seven = eight;
    seven.removeAll(Item::captureRepeatRegion);
    struct Case {
        // An empty `from` means nothing has the focus. An empty `to` is expected only where there
        // is no item to move to.
        std::optional<Item> from;
        const QList<Item>* items;
        int step;
        std::optional<Item> to;
    };
    const QList<Item> none;
    // Steps wrap by the length of the list: 9 from index 0 of eight gives 9 - 8 = 1,
    // captureRegion, and -17 gives -17 + 24 = 7, settings. Without a focus a negative step lands
    // on the last item, and zero or a positive one on the first. A focus that is not in the list,
    // such as captureRepeatRegion in `seven`, behaves like no focus.
    const Case cases[] = {
        {Item::settings, &eight, 1, Item::captureWindow},
        {Item::captureWindow, &eight, -1, Item::settings},
        {Item::captureWindow, &eight, 9, Item::captureRegion},
        {Item::captureWindow, &eight, -17, Item::settings},
        {std::nullopt, &eight, -1, Item::settings},
        {std::nullopt, &eight, 1, Item::captureWindow},
        {std::nullopt, &eight, 0, Item::captureWindow},
        {Item::captureRepeatRegion, &seven, 1, Item::captureWindow},
        {Item::captureRepeatRegion, &seven, -1, Item::settings},
        {Item::gallery, &none, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quickbaritems::moved(c.from, *c.items, c.step), c.to) << "step " << c.step;
    }
}

TEST(BackgroundChoiceItemTest, ListsEveryChoiceInGridOrderWithDistinctIds) {
    TestPreferences settings;
    // With an empty library the nine are the "none" choice at index 0, solids from 1 to 4 and
    // gradients from 5 to 8.
    const auto nine = BackgroundChoiceItem::allItems(*settings.preferences);
    ASSERT_EQ(nine.size(), 9);
    EXPECT_EQ(nine[0], BackgroundChoiceItem::none());
    EXPECT_EQ(nine[0].id(), "bg.none");
    EXPECT_EQ(nine[1].id(), "bg.solid.纯黑");
    EXPECT_EQ(nine[4].id(), "bg.solid.珊瑚橙");
    EXPECT_EQ(nine[5].id(), "bg.grad.晚霞");
    EXPECT_EQ(nine[8].id(), "bg.grad.曜石");

    const auto library = pictures(10);
    // Pictures follow the fixed choices in library order: ten of them take indices 9 to 18.
    settings.preferences->setBackgroundImages(library);
    const auto nineteen = BackgroundChoiceItem::allItems(*settings.preferences);
    ASSERT_EQ(nineteen.size(), 19);
    EXPECT_EQ(nineteen[9], BackgroundChoiceItem::image(library[0].id));
    EXPECT_EQ(nineteen[18], BackgroundChoiceItem::image(library[9].id));
    // QUuid writes lower-case letters, so the expected id has to be raised to upper case to match.
    EXPECT_EQ(nineteen[9].id(), "bg.img." + library[0].id.toString(QUuid::WithoutBraces).toUpper());
    // The two sets check different things: the strings must differ from each other, and so must
    // the items under their own equality and hash.
    QSet<QString> ids;
    QSet<BackgroundChoiceItem> items;
    for (const auto& item : nineteen) {
        ids.insert(item.id());
        items.insert(item);
    }
    EXPECT_EQ(ids.size(), 19);
    EXPECT_EQ(items.size(), 19);
}

TEST(BackgroundChoiceItemTest, TellsTheCurrentSelection) {
    TestPreferences settings;
    CapturePreferences& prefs = *settings.preferences;
    using B = BackgroundChoiceItem;

    prefs.setStyle(BackgroundStyle::none);
    EXPECT_EQ(B::currentSelection(prefs), B::none());
    prefs.setStyle(BackgroundStyle::gradient);
    prefs.setGradient(GradientPreset::aurora);
    EXPECT_EQ(B::currentSelection(prefs), B::gradient(GradientPreset::aurora));
    prefs.setStyle(BackgroundStyle::solid);
    // A solid colour matches a preset within a small tolerance per component. Red is off by 0.004
    // here and still counts as mistBlue; the 0.006 below is too far and leaves no selection.
    prefs.setColor(Rgb{96.0 / 255 + 0.004, 125.0 / 255, 139.0 / 255, 1});
    EXPECT_EQ(B::currentSelection(prefs), B::solidPreset(SolidColorPreset::mistBlue));
    prefs.setColor(Rgb{96.0 / 255 + 0.006, 125.0 / 255, 139.0 / 255, 1});
    EXPECT_EQ(B::currentSelection(prefs), std::nullopt) << "a custom colour selects no item";

    // The image style needs a picture to point at. While the library is empty, the selection reads
    // as the "none" choice, although the style itself stays image.
    prefs.setStyle(BackgroundStyle::image);
    EXPECT_EQ(B::currentSelection(prefs), B::none()) << "an empty library";
    const auto library = pictures(2);
    prefs.setBackgroundImages(library);
    // Without a chosen id the first picture of the library stands in.
    prefs.setSelectedImageID(std::nullopt);
    EXPECT_EQ(B::currentSelection(prefs), B::image(library[0].id)) << "the first picture";
    prefs.setSelectedImageID(library[1].id);
    EXPECT_EQ(B::currentSelection(prefs), B::image(library[1].id));
}

TEST(BackgroundChoiceItemTest, AppliesOnlyTheBackground) {
    TestPreferences settings;
    CapturePreferences& prefs = *settings.preferences;
    using B = BackgroundChoiceItem;
    const auto library = pictures(2);
    prefs.setBackgroundImages(library);
    prefs.setPadding(40);
    // The second picture is chosen on purpose: a lost id would fall back to the first one, and the
    // checks on library[1] would notice.
    prefs.setSelectedImageID(library[1].id);
    prefs.setStyle(BackgroundStyle::image);

    B::gradient(GradientPreset::ocean).apply(prefs);
    EXPECT_EQ(prefs.style(), BackgroundStyle::gradient);
    EXPECT_EQ(prefs.gradient(), GradientPreset::ocean);
    EXPECT_EQ(prefs.selectedImageID(), library[1].id) << "the picture choice stays";

    B::solidPreset(SolidColorPreset::coral).apply(prefs);
    EXPECT_EQ(prefs.style(), BackgroundStyle::solid);
    EXPECT_EQ(prefs.color(), color(SolidColorPreset::coral));
    // Reading the settings back gives the item that was applied, so apply and currentSelection
    // agree on the preset's colour.
    EXPECT_EQ(B::currentSelection(prefs), B::solidPreset(SolidColorPreset::coral));

    B::image(library[0].id).apply(prefs);
    EXPECT_EQ(prefs.style(), BackgroundStyle::image);
    EXPECT_EQ(prefs.selectedImageID(), library[0].id);

    B::none().apply(prefs);
    EXPECT_EQ(prefs.style(), BackgroundStyle::none);
    // The id is new and so not in the library. The style was set to none just before, so that a
    // change to image would show; neither the style nor the stored id may move.
    B::image(QUuid::createUuid()).apply(prefs);
    EXPECT_EQ(prefs.style(), BackgroundStyle::none) << "a picture no longer in the library";
    EXPECT_EQ(prefs.selectedImageID(), library[0].id);
    // Five applies have run since the padding was set, and none of them touched it.
    EXPECT_EQ(prefs.padding(), 40);
}

TEST(QuickBarKeysTest, MapsEachKeyForTheDrawerOpen) {
    using A = quickbarkeys::Action;
    using D = QuickBarDrawer;
    constexpr Qt::KeyboardModifiers none{};
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    struct Case {
        // No drawer means that only the top bar is open, and the keys then act on `focused`.
        std::optional<D> drawer;
        std::optional<Item> focused;
        // In the gallery rows this decides about Space alone: it previews with an item and passes
        // without one. Return, Ctrl+C, Ctrl+R and Ctrl+Backspace map to their actions even when it
        // is false.
        bool hasItem;
        int key;
        Qt::KeyboardModifiers mods;
        A action;
    };
    // Apart from Escape, modifiers must match exactly: Ctrl+Alt+comma and Ctrl+Shift+Backspace
    // pass. The keypad modifier is the exception and is ignored, so keypad Enter and arrows work
    // like the main ones. Shift+Tab is listed both as Key_Backtab and as Key_Tab with shift, and
    // both go back. Down opens a drawer only from the item that owns it; on captureRegion it
    // passes.
    const Case cases[] = {
        // Everywhere: Escape (any modifiers) and Ctrl+,.
        {std::nullopt, Item::captureWindow, false, Qt::Key_Escape, shift, A::hide},
        {D::gallery, Item::gallery, true, Qt::Key_Escape, none, A::closeDrawer},
        {D::background, Item::backgroundPicker, false, Qt::Key_Escape, ctrl, A::closeDrawer},
        {D::gallery, Item::gallery, true, Qt::Key_Comma, ctrl, A::openSettings},
        {std::nullopt, Item::captureWindow, false, Qt::Key_Comma, none, A::pass},
        {std::nullopt, Item::captureWindow, false, Qt::Key_Comma, ctrl | Qt::AltModifier, A::pass},
        // The top bar.
        {std::nullopt, Item::captureRegion, false, Qt::Key_Return, none, A::activateFocusedItem},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Enter, Qt::KeypadModifier,
         A::activateFocusedItem},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Space, none, A::activateFocusedItem},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Tab, none, A::focusNext},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Backtab, shift, A::focusPrevious},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Tab, shift, A::focusPrevious},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Tab, ctrl, A::pass},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Right, Qt::KeypadModifier, A::focusNext},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Left, none, A::focusPrevious},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Right, Qt::AltModifier, A::pass},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Up, none, A::pass},
        {std::nullopt, Item::captureRegion, false, Qt::Key_Down, none, A::pass},
        {std::nullopt, Item::backgroundPicker, false, Qt::Key_Down, none, A::openBackgroundDrawer},
        {std::nullopt, Item::gallery, false, Qt::Key_Down, none, A::openGalleryDrawer},
        {std::nullopt, Item::gallery, false, Qt::Key_C, ctrl, A::pass},
        // The background grid.
        {D::background, std::nullopt, false, Qt::Key_Space, none, A::activateFocusedBackground},
        {D::background, std::nullopt, false, Qt::Key_Up, none, A::backgroundUp},
        {D::background, std::nullopt, false, Qt::Key_Down, Qt::KeypadModifier, A::backgroundDown},
        {D::background, std::nullopt, false, Qt::Key_Left, none, A::backgroundLeft},
        {D::background, std::nullopt, false, Qt::Key_Right, none, A::backgroundRight},
        {D::background, std::nullopt, false, Qt::Key_Tab, none, A::pass},
        {D::background, std::nullopt, false, Qt::Key_Return, shift, A::pass},
        // The gallery.
        {D::gallery, std::nullopt, true, Qt::Key_Up, none, A::galleryUp},
        {D::gallery, std::nullopt, true, Qt::Key_Down, none, A::galleryDown},
        {D::gallery, std::nullopt, true, Qt::Key_Left, none, A::galleryLeft},
        {D::gallery, std::nullopt, true, Qt::Key_Right, none, A::galleryRight},
        {D::gallery, std::nullopt, false, Qt::Key_Return, none, A::galleryCopy},
        {D::gallery, std::nullopt, false, Qt::Key_Enter, Qt::KeypadModifier, A::galleryCopy},
        {D::gallery, std::nullopt, false, Qt::Key_C, ctrl, A::galleryCopy},
        {D::gallery, std::nullopt, false, Qt::Key_C, none, A::pass},
        {D::gallery, std::nullopt, true, Qt::Key_Space, none, A::galleryPreview},
        {D::gallery, std::nullopt, false, Qt::Key_Space, none, A::pass},
        {D::gallery, std::nullopt, false, Qt::Key_R, ctrl, A::galleryReveal},
        {D::gallery, std::nullopt, false, Qt::Key_Backspace, ctrl, A::galleryTrash},
        {D::gallery, std::nullopt, false, Qt::Key_Backspace, none, A::pass},
        {D::gallery, std::nullopt, false, Qt::Key_Backspace, ctrl | shift, A::pass},
        {D::gallery, std::nullopt, false, Qt::Key_Tab, none, A::pass},
    };
    for (const Case& c : cases) {
        const quickbarkeys::State state{c.drawer, c.focused, c.hasItem};
        // std::hex stays in force for the rest of the message, so the modifiers and the drawer are
        // printed in hexadecimal too, and a missing drawer (-1) appears as ffffffff.
        EXPECT_EQ(quickbarkeys::actionFor(state, c.key, c.mods), c.action)
            << "key " << std::hex << c.key << " mods " << c.mods.toInt() << " drawer "
            << (c.drawer ? static_cast<int>(*c.drawer) : -1);
    }
}

TEST(QuickBarKeysTest, OnlyEscapeAndCtrlCommaActFromOtherApplications) {
    using A = quickbarkeys::Action;
    // The two states are ones in which the bar's own mapping would act on more keys, which shows
    // how much narrower the global one is.
    const quickbarkeys::State collapsed{std::nullopt, Item::captureWindow, false};
    const quickbarkeys::State gallery{QuickBarDrawer::gallery, Item::gallery, true};
    EXPECT_EQ(quickbarkeys::globalActionFor(collapsed, Qt::Key_Escape, {}), A::hide);
    EXPECT_EQ(quickbarkeys::globalActionFor(gallery, Qt::Key_Escape, {}), A::closeDrawer);
    EXPECT_EQ(quickbarkeys::globalActionFor(gallery, Qt::Key_Comma, Qt::ControlModifier),
              A::openSettings);
    // Return would activate the focused item through actionFor, and Right would move in the
    // gallery. From another application both must pass, or typing there would drive the quick bar.
    EXPECT_EQ(quickbarkeys::globalActionFor(collapsed, Qt::Key_Return, {}), A::pass);
    EXPECT_EQ(quickbarkeys::globalActionFor(gallery, Qt::Key_Right, {}), A::pass);
}

}  // namespace
}  // namespace klipta
