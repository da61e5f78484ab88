// The preset row: stepping through the factory presets, the preset menu's
// structure and result handling, and the save dialog.

#include "EditorTestUtils.h"

#include "core/FactoryPresets.h"
#include "core/UserPresets.h"
#include "editor/PresetMenu.h"

#include <vector>

namespace
{
/** An editor with no user presets yet (the preset folder lives under the test's private home). */
struct PresetRow : public etest::EditorFixture
{
    // The fixture's processor and editor already exist when this runs, since they are member
    // initialisers. Removing the parent of the preset folder, not just the folder itself, lets a
    // test start with neither on disk, which the open-folder test asserts.
    void SetUp() override
    {
        const auto vendorFolder = getPresetFolder().getParentDirectory();
        // Guards the recursive delete below: a failed ASSERT returns from SetUp at once, so a
        // folder outside the test's home is never deleted.
        ASSERT_TRUE (vendorFolder.isAChildOf (qtest::testHome())) << vendorFolder.getFullPathName();
        vendorFolder.deleteRecursively();
    }
};

// A flat copy of the menu item fields the tests compare. The order of the fields matters, because
// itemsOf fills them by position.
struct MenuItemInfo
{
    juce::String text;
    int id = 0;
    bool enabled = false, ticked = false, separator = false;
    // Not owned: it points into the menu the item was read from, so that menu must outlive the
    // info. The tests keep the menu in a local variable for this reason.
    const juce::PopupMenu* subMenu = nullptr;
};

// Reads one level of a menu in display order. Submenus are not entered, they are reached through
// subMenu with a second call. Separators count as entries, so positions in the result include
// them.
std::vector<MenuItemInfo> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItemInfo> items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator, item.subMenu.get() });
    }

    return items;
}

/** Writes a user preset file with the current setting under a name, through the product's own save. */
juce::File saveAs (QuelaraProcessor& processor, const juce::String& name)
{
    // Saving also makes the given name the processor's presetName, so a test that needs another
    // current name afterwards must apply a preset again.
    saveUserPreset (processor, name);
    return getPresetFolder().getChildFile (name + ".quelara");
}

// Finds the index-th text button among the window's direct children, or nullptr when there are
// fewer. The counter advances on text buttons alone, so labels and text fields in between do not
// shift the index.
juce::TextButton* dialogButton (juce::AlertWindow& window, int index)
{
    int found = 0;

    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (found++ == index)
                return button;

    return nullptr;
}
} // namespace

TEST_F (PresetRow, ArrowsStepThroughTheFactoryPresetsAndWrapAround)
{
    ASSERT_EQ (processor->getNumPrograms(), 27);
    ASSERT_EQ (processor->getCurrentProgram(), 0);

    // Calling onClick directly runs the handler at once, with no message loop. From program 0 a
    // step back must land on 26, the last of the 27, and the step forward after it must return to
    // 0.
    editor->prevButton.onClick();
    EXPECT_EQ (processor->getCurrentProgram(), 26);
    EXPECT_EQ (processor->presetName, "Lo-Fi Tape Warmth");

    editor->nextButton.onClick();
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->presetName, "Init");

    editor->nextButton.onClick();
    EXPECT_EQ (processor->getCurrentProgram(), 1);
    EXPECT_EQ (processor->presetName, "Master Glue");

    // A real click goes through the same handler, and the name reaches the button at the next tick.
    editor->nextButton.triggerClick();
    // triggerClick posts the click as a message instead of running the handler, so the program
    // changes only once messages are handled.
    etest::pumpMessages (20);
    EXPECT_EQ (processor->getCurrentProgram(), 2);
    editor->timerCallback();
    EXPECT_EQ (editor->presetButton.getButtonText(), juce::String (factoryPresets()[2].name));
}

TEST_F (PresetRow, SteppingStartsFromTheLastFactoryPresetAfterAUserPresetWasLoaded)
{
    // Presets 5 and 9 differ on purpose: the file is saved while 5 is current and loaded while 9
    // is. The step must then give 9 + 1 = 10. A result of 6 would mean that loading the file had
    // brought back the program it was saved under.
    processor->applyFactoryPreset (5);
    const auto file = saveAs (*processor, "Mine");
    ASSERT_TRUE (file.existsAsFile());

    processor->applyFactoryPreset (9);
    loadUserPreset (*processor, file);
    ASSERT_EQ (processor->presetName, "Mine");

    editor->nextButton.onClick();
    EXPECT_EQ (processor->getCurrentProgram(), 10);
}

TEST (PresetMenu, FiveCategoriesSeparatorUserAndOpenFolderInOrder)
{
    // The empty file list stands for a user without presets, and "Club Master" is the name that
    // must carry the tick.
    const auto menu = buildPresetMenu ("Club Master", {});
    const auto top = itemsOf (menu);
    ASSERT_EQ (top.size(), 8u);

    const char* categories[] = { "INIT", "MASTER", "BEATS", "BASS", "VOCAL" };
    const auto& presets = factoryPresets();
    // Adds up the items of the five submenus. Reaching 27 at the end shows that no factory preset
    // has a category outside these five and so drops out of the menu.
    int seen = 0;

    for (int c = 0; c < 5; ++c)
    {
        SCOPED_TRACE (categories[c]);
        EXPECT_EQ (top[(size_t) c].text, categories[c]);
        ASSERT_NE (top[(size_t) c].subMenu, nullptr);

        const auto items = itemsOf (*top[(size_t) c].subMenu);
        // A factory item's id is its preset index plus one, because a popup menu reports 0 when it
        // is dismissed. Preset 4, for example, has id 5. The ids are collected in table order, so
        // the comparison also fixes the order within a category.
        std::vector<int> expectedIds;

        for (int i = 0; i < numFactoryPresets; ++i)
            if (juce::String (presets[(size_t) i].category) == categories[c])
                expectedIds.push_back (i + 1);

        ASSERT_EQ (items.size(), expectedIds.size());

        for (size_t k = 0; k < items.size(); ++k)
        {
            const int index = expectedIds[k] - 1;
            EXPECT_EQ (items[k].id, expectedIds[k]);
            EXPECT_EQ (items[k].text, juce::String (presets[(size_t) index].name));
            EXPECT_TRUE (items[k].enabled);
            EXPECT_EQ (items[k].ticked, items[k].text == "Club Master") << items[k].text;
            EXPECT_EQ (items[k].subMenu, nullptr);
        }

        seen += (int) items.size();
    }

    EXPECT_EQ (seen, 27);
    EXPECT_EQ (itemsOf (*top[0].subMenu).size(), 1u); // INIT holds only "Init"

    EXPECT_TRUE (top[5].separator);
    EXPECT_EQ (top[6].text, "USER");
    ASSERT_NE (top[6].subMenu, nullptr);
    EXPECT_EQ (top[7].text, "Open presets folder");
    EXPECT_EQ (top[7].id, 999);
    EXPECT_TRUE (top[7].enabled);
    EXPECT_FALSE (top[7].ticked);

    // No user files: one disabled placeholder.
    const auto user = itemsOf (*top[6].subMenu);
    ASSERT_EQ (user.size(), 1u);
    EXPECT_EQ (user[0].text, "(no user presets yet)");
    // The placeholder's id lies outside the ranges the result handler acts on; the menu result
    // test passes -1 and expects no change.
    EXPECT_EQ (user[0].id, -1);
    EXPECT_FALSE (user[0].enabled);
}

TEST (PresetMenu, TicksOnlyTheExactCaseSensitiveName)
{
    struct Case
    {
        const char* name;
        int tickedId; // 0: none
    };

    // "Init " with a trailing space and the lower-case name must not match. "Mine" matches one of
    // the user files below and still expects no tick, since user items are never ticked.
    const Case cases[] = { { "Club Master", 5 }, { "club master", 0 }, { "Init", 1 }, { "Init ", 0 }, { "Lo-Fi Tape Warmth", 27 }, { "", 0 }, { "Mine", 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One file shares its name with a factory preset, so a tick on the user item would show up
        // as a second id. The test does not create these files; the menu is built from their
        // paths.
        const auto files = juce::Array<juce::File>{ juce::File ("/tmp/x/Club Master.quelara"), juce::File ("/tmp/x/Mine.quelara") };
        std::vector<int> ticked;

        const auto menu = buildPresetMenu (c.name, files);

        // The true makes the iterator enter submenus, which itemsOf does not do; the preset items
        // all sit one level down.
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().isTicked)
                ticked.push_back (it.getItem().itemID);

        EXPECT_EQ (ticked, c.tickedId == 0 ? std::vector<int>() : std::vector<int>{ c.tickedId });
    }
}

TEST (PresetMenu, UserSubMenuListsFilesWithoutExtensionFromID1000)
{
    // The names cover an upper-case extension and a name with a dot of its own: from
    // "Gamma.v2.quelara" just the last part is dropped, leaving "Gamma.v2".
    const juce::Array<juce::File> files{ juce::File ("/tmp/a/Alpha.quelara"), juce::File ("/tmp/a/beta two.QUELARA"),
                                         juce::File ("/tmp/a/Gamma.v2.quelara") };
    const auto menu = buildPresetMenu ("Init", files);
    const auto top = itemsOf (menu);
    ASSERT_EQ (top.size(), 8u);
    ASSERT_NE (top[6].subMenu, nullptr);

    const auto user = itemsOf (*top[6].subMenu);
    ASSERT_EQ (user.size(), 3u);

    const char* names[] = { "Alpha", "beta two", "Gamma.v2" };

    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ (user[(size_t) j].text, names[j]);
        EXPECT_EQ (user[(size_t) j].id, 1000 + j);
        EXPECT_TRUE (user[(size_t) j].enabled);
        EXPECT_FALSE (user[(size_t) j].ticked);
    }
}

TEST_F (PresetRow, MenuResultsActOnTheirIdRanges)
{
    // Two user presets with distinct thresholds.
    qtest::setParam (*processor, "loThr", -31.0f);
    const auto a = saveAs (*processor, "Aaa");
    qtest::setParam (*processor, "loThr", -7.0f);
    const auto b = saveAs (*processor, "Bbb");
    // The ids used below depend on this order: 1000 is files[0], "Aaa", and 1001 is files[1],
    // "Bbb". The asserts stop the test if the listing differs.
    const auto files = listUserPresets();
    ASSERT_EQ (files.size(), 2);
    ASSERT_EQ (files[0], a);
    ASSERT_EQ (files[1], b);

    // Saving left "Bbb" and its threshold current. Going back to Init gives the ignored ids a
    // known state to be compared with.
    processor->applyFactoryPreset (0);
    const auto initState = qtest::snapshot (*processor);

    // Dismissed, out of range or unknown: nothing.
    for (int id : { 0, -1, 28, 500, 998, 1002, 1500 })
    {
        // The ids probe the edges of the ranges: 28 follows the last factory id, 998 precedes the
        // folder item at 999, and 1002 is one past the two files (1000 + 2).
        handlePresetMenuResult (*processor, id, files);
        EXPECT_EQ (qtest::snapshot (*processor), initState) << id;
        EXPECT_EQ (processor->presetName, "Init") << id;
    }

    // Factory items 1..27.
    handlePresetMenuResult (*processor, 5, files);
    EXPECT_EQ (processor->presetName, "Club Master");
    EXPECT_EQ (processor->getCurrentProgram(), 4);
    handlePresetMenuResult (*processor, 27, files);
    EXPECT_EQ (processor->presetName, "Lo-Fi Tape Warmth");
    handlePresetMenuResult (*processor, 1, files);
    EXPECT_EQ (processor->presetName, "Init");

    // User items load the j-th file of the list given to the handler.
    handlePresetMenuResult (*processor, 1001, files);
    EXPECT_EQ (processor->presetName, "Bbb");
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "loThr"), -7.0f);
    handlePresetMenuResult (*processor, 1000, files);
    EXPECT_EQ (processor->presetName, "Aaa");
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "loThr"), -31.0f);

    // The handler works from its own copy: a file added later is not reachable.
    saveAs (*processor, "Ccc");
    handlePresetMenuResult (*processor, 1002, files);
    EXPECT_EQ (processor->presetName, "Ccc"); // the save renamed it, the load did nothing
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "loThr"), -31.0f);
}

TEST_F (PresetRow, OpenPresetsFolderCreatesTheFolderUnderHome)
{
    const auto folder = getPresetFolder();
    ASSERT_FALSE (folder.exists());
    ASSERT_FALSE (folder.getParentDirectory().exists());
    const auto before = qtest::snapshot (*processor);

    handlePresetMenuResult (*processor, 999, {});

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "Ostrel Audio");
    EXPECT_EQ (qtest::snapshot (*processor), before);
    EXPECT_EQ (processor->presetName, "Init");

    // Again, with the folder there: still fine.
    handlePresetMenuResult (*processor, 999, {});
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (PresetRow, TheMenuMarksTheLoadedUserPresetsFactoryNameButNeverAUserItem)
{
    processor->applyFactoryPreset (3); // "Loud EDM"
    const auto file = saveAs (*processor, "Loud EDM");
    // Moves away from "Loud EDM" first, so that the name checked below can only come from loading
    // the file.
    processor->applyFactoryPreset (0);
    loadUserPreset (*processor, file);
    ASSERT_EQ (processor->presetName, "Loud EDM");

    std::vector<int> ticked;

    const auto menu = buildPresetMenu (processor->presetName, listUserPresets());

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().isTicked)
            ticked.push_back (it.getItem().itemID);

    // Preset index 3 has id 4. The user file of the same name has id 1000 and must be absent,
    // which comparing the whole list ensures.
    EXPECT_EQ (ticked, std::vector<int>{ 4 });
}

TEST_F (PresetRow, SaveDialogResultsSaveTrimmedNamesAndIgnoreTheRest)
{
    struct Case
    {
        // The dialog's modal result: 1 saves if the name is not blank after trimming, while 0 and
        // 2 save nothing whatever was typed.
        int result;
        const char* typed;
        const char* savedAs; // nullptr: nothing saved
    };

    // The cases share one processor and folder, so the rejected ones run with "Night Drive"
    // already saved and current. Names that are saved must differ from each other, because a
    // repeated name means the same file and the count would not grow.
    const Case cases[] = { { 1, "  Night Drive  ", "Night Drive" }, { 1, "", nullptr }, { 1, "    ", nullptr }, { 0, "Cancelled", nullptr }, { 2, "Other", nullptr }, { 1, "Plain", "Plain" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const auto filesBefore = listUserPresets();
        const auto nameBefore = processor->presetName;
        const auto paramsBefore = qtest::snapshot (*processor);

        handleSaveDialogResult (*processor, c.result, c.typed);

        EXPECT_EQ (qtest::snapshot (*processor), paramsBefore);

        if (c.savedAs == nullptr)
        {
            EXPECT_EQ (listUserPresets(), filesBefore);
            EXPECT_EQ (processor->presetName, nameBefore);
        }
        else
        {
            EXPECT_EQ (listUserPresets().size(), filesBefore.size() + 1);
            EXPECT_TRUE (getPresetFolder().getChildFile (juce::String (c.savedAs) + ".quelara").existsAsFile());
            EXPECT_EQ (processor->presetName, c.savedAs);
        }
    }
}

TEST_F (PresetRow, SaveDialogShowsTheNameAndSavesThroughItsSaveButton)
{
    if (!etest::hasDisplay())
        GTEST_SKIP() << "the dialog needs a display";

    etest::tolerateXErrors();

    processor->applyFactoryPreset (4);
    // A SafePointer turns null when its component is deleted. The window deletes itself on
    // closing, so a plain pointer would dangle in the check at the end.
    juce::Component::SafePointer<juce::AlertWindow> window (showSavePresetDialog (*processor));
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (window->getName(), "SAVE PRESET");
    EXPECT_TRUE (window->isCurrentlyModal());
    EXPECT_EQ (window->getTextEditorContents ("n"), "Club Master");
    ASSERT_EQ (window->getNumButtons(), 2);
    ASSERT_NE (dialogButton (*window, 0), nullptr);
    ASSERT_NE (dialogButton (*window, 1), nullptr);
    EXPECT_EQ (dialogButton (*window, 0)->getButtonText(), "SAVE");
    EXPECT_EQ (dialogButton (*window, 1)->getButtonText(), "CANCEL");

    // Not the editor's look-and-feel: the dialog is a desktop window of its own.
    EXPECT_NE (&window->getLookAndFeel(), &editor->lnf);

    window->getTextEditor ("n")->setText ("  Late Set  ");
    window->triggerButtonClick ("SAVE");
    // The click ends the modal state, and the result is delivered through the message loop.
    // Without pumping, neither the save nor the window's deletion could be seen yet.
    etest::pumpMessages (100);

    EXPECT_EQ (window, nullptr); // it deleted itself
    EXPECT_EQ (processor->presetName, "Late Set");
    EXPECT_TRUE (getPresetFolder().getChildFile ("Late Set.quelara").existsAsFile());
}

TEST_F (PresetRow, SaveDialogCancelAndEmptyNamesChangeNothing)
{
    if (!etest::hasDisplay())
        GTEST_SKIP() << "the dialog needs a display";

    etest::tolerateXErrors();

    struct Case
    {
        const char* typed;
        const char* button;
    };

    const Case cases[] = { { "Something", "CANCEL" }, { "", "SAVE" }, { "   ", "SAVE" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.button) + " with '" + c.typed + "'");
        juce::Component::SafePointer<juce::AlertWindow> window (showSavePresetDialog (*processor));
        ASSERT_NE (window, nullptr);
        window->getTextEditor ("n")->setText (c.typed);
        window->triggerButtonClick (c.button);
        etest::pumpMessages (100);

        EXPECT_EQ (window, nullptr);
        EXPECT_EQ (processor->presetName, "Init");
        // Passes whether the folder is absent or merely empty, since only a saved preset counts as
        // a change.
        EXPECT_FALSE (getPresetFolder().exists() && listUserPresets().size() > 0);
    }

    // Dismissed another way (exit with result 0): nothing either.
    juce::Component::SafePointer<juce::AlertWindow> window (showSavePresetDialog (*processor));
    window->exitModalState (0);
    etest::pumpMessages (100);
    EXPECT_EQ (window, nullptr);
    EXPECT_TRUE (listUserPresets().isEmpty());
}

TEST_F (PresetRow, SaveButtonOpensTheDialogAndPresetButtonOpensTheMenu)
{
    if (!etest::hasDisplay())
        GTEST_SKIP() << "the menu and dialog need a display";

    etest::tolerateXErrors();

    // A name no factory preset has, set without loading anything: the dialog can only have it from
    // presetName, and a preset chosen by accident would replace it.
    processor->presetName = "Hand Typed";
    editor->saveButton.onClick();
    etest::pumpMessages (20);

    auto* modal = juce::Component::getCurrentlyModalComponent();
    auto* window = dynamic_cast<juce::AlertWindow*> (modal);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTextEditorContents ("n"), "Hand Typed");
    // The dialog is modal and must be gone before the menu is opened, which the check after
    // pumping confirms.
    window->exitModalState (0);
    etest::pumpMessages (100);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    editor->presetButton.onClick();

    // The menu window is put on screen before onClick returns. It must be looked for
    // before any message is handled: under a display with no window manager nothing
    // has keyboard focus, and the menu's own timer closes an unfocused menu ten
    // milliseconds later.
    bool dismissed = juce::PopupMenu::dismissAllActiveMenus();

    // A framework that opens the menu later instead: give it a few seconds.
    for (int attempt = 0; attempt < 100 && !dismissed; ++attempt)
    {
        // At most 100 rounds of 50 ms, about five seconds. dismissAllActiveMenus returns true when
        // there was a menu to close, so the same call both detects the menu and closes it.
        etest::pumpMessages (50);
        dismissed = juce::PopupMenu::dismissAllActiveMenus();
    }

    EXPECT_TRUE (dismissed);
    // Lets the menu's result arrive before the name is compared; checked earlier, a wrongly
    // handled dismissal could go unnoticed.
    etest::pumpMessages (50);
    EXPECT_EQ (processor->presetName, "Hand Typed"); // dismissed: nothing chosen
}
