#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qapp
{
/** Asks for a file to open or to save as. Where the system offers its own
    file dialog, that one; otherwise the framework's file browser in a
    window of its own, in which a path typed into the file name field and
    one Return choose it (the framework's own dialog would first move to the
    file's folder and wait for a second Return). A typed folder opens that
    folder.

    Keep the object while the dialog is up; destroying it closes the dialog
    without an answer. */
class FileDialog
{
public:
    enum class Mode
    {
        open,
        save
    };

    FileDialog (const juce::String& title, const juce::File& start, const juce::String& patterns, Mode mode);
    ~FileDialog();

    /** Shows the dialog; onChosen gets the file, or nothing when cancelled. */
    void launch (std::function<void (const juce::File&)> onChosen);

    /** The framework's dialog window while it is up (null with the
        system's dialog), for tests. */
    juce::Component* getWindow() const;

private:
    struct Browser;

    juce::String title;
    juce::File start;
    juce::String patterns;
    Mode mode;
    std::unique_ptr<juce::FileChooser> native;
    std::unique_ptr<Browser> browser;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (FileDialog)
};
} // namespace qapp
