/*
 * Turns preset choices into actions on the processor: stepping through the factory presets, the
 * preset menu and the save dialog. Item IDs carry a choice from buildPresetMenu to
 * handlePresetMenuResult, so both must use the same numbering and the same file list. The menu and
 * dialog handlers are separate functions that take a plain result number and so can run without a
 * window.
 */
#include "editor/PresetMenu.h"

#include "core/FactoryPresets.h"
#include "core/UserPresets.h"

void stepFactoryPreset (QuelaraProcessor& processor, int delta)
{
    const int n = processor.getNumPrograms();

    if (n <= 0)
        return;

    // C++ remainders keep the sign of the dividend, hence the second + n. With n = 10, program 0
    // and delta -1 give 9; delta -25 gives -5, then 5.
    const int index = ((n + processor.getCurrentProgram() + delta) % n + n) % n;
    processor.applyFactoryPreset (index);
}

juce::PopupMenu buildPresetMenu (const juce::String& currentName, const juce::Array<juce::File>& userFiles)
{
    const auto& presets = factoryPresets();
    juce::StringArray categories;

    for (const auto& preset : presets)
        categories.addIfNotAlreadyThere (preset.category);

    juce::PopupMenu menu;

    for (const auto& category : categories)
    {
        juce::PopupMenu sub;

        // Runs over the whole list for each category because the ID is the preset's overall index
        // plus one, not its place in the sub-menu. The plus one keeps 0 free for a dismissed menu.
        for (int i = 0; i < (int) presets.size(); ++i)
            if (category == presets[(size_t) i].category)
                sub.addItem (i + 1, presets[(size_t) i].name, true, currentName == presets[(size_t) i].name);

        menu.addSubMenu (category, sub);
    }

    juce::PopupMenu user;

    for (int j = 0; j < userFiles.size(); ++j)
        user.addItem (1000 + j, userFiles.getReference (j).getFileNameWithoutExtension(), true, false);

    if (userFiles.isEmpty())
        user.addItem (-1, "(no user presets yet)", false, false);

    menu.addSeparator();
    menu.addSubMenu ("USER", user);
    menu.addItem (999, "Open presets folder", true, false);
    return menu;
}

void handlePresetMenuResult (QuelaraProcessor& processor, int result, const juce::Array<juce::File>& userFiles)
{
    // The bound also rejects an ID beyond the list. Factory IDs have to stay below 999 to keep the
    // ranges apart.
    if (result >= 1000 && result - 1000 < userFiles.size())
    {
        loadUserPreset (processor, userFiles.getReference (result - 1000));
    }
    else if (result == 999)
    {
        const auto folder = getPresetFolder();
        // Created first so that the folder can be opened before anything was saved; if that fails,
        // nothing opens.
        folder.createDirectory();

        if (folder.isDirectory())
            folder.startAsProcess();
    }
    else if (result >= 1 && result <= numFactoryPresets)
    {
        processor.applyFactoryPreset (result - 1);
    }
}

void handleSaveDialogResult (QuelaraProcessor& processor, int result, const juce::String& name)
{
    if (result == 1)
        saveUserPreset (processor, name);
}

juce::AlertWindow* showSavePresetDialog (QuelaraProcessor& processor)
{
    auto* window = new juce::AlertWindow ("SAVE PRESET", "Name your preset", juce::MessageBoxIconType::NoIcon, nullptr);
    window->addTextEditor ("n", processor.presetName, {});
    window->addButton ("SAVE", 1);
    window->addButton ("CANCEL", 0);

    // The callback runs before the modal window is deleted, so the typed name can still be read.
    // The pointer turns null if the window was destroyed some other way.
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([&processor, safeWindow] (int result)
                                                                  {
                                                                      if (safeWindow != nullptr)
                                                                          handleSaveDialogResult (processor, result,
                                                                                                  safeWindow->getTextEditorContents ("n")); }),
                             true);
    return window;
}
