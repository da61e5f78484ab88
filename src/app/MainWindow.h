#pragma once

#include "app/AudioRoute.h"
#include "app/FilePlayer.h"
#include "app/ReferenceTrack.h"
#include "app/Shortcuts.h"
#include "app/Tooltips.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace juce
{
class StandalonePluginHolder;
}

namespace qapp
{
class AppContent;
class ExportWindow;
class TransportBar;

/** The application's main window, titled "QUELARA": the framework's plug-in
    holder (audio device, "Options" menu, settings file with the saved
    state), the editor, and below it the transport bar that plays a file
    through the processor and exports the master. */
class MainWindow : public juce::DocumentWindow,
                   public juce::FileDragAndDropTarget
{
public:
    MainWindow (const juce::String& title, juce::PropertySet* settings);
    ~MainWindow() override;

    /** Opens a file in the transport (the command line, a dropped file). */
    void openFile (const juce::File& file);

    juce::StandalonePluginHolder& getHolder() { return *holder; }
    juce::AudioProcessor& getProcessor();
    FilePlayer& getPlayer() { return player; }

    /** Saves the processor's state into the settings. */
    void saveState();

    /** Everything closing does but take the windows off the screen: an
        export in progress is cancelled (its thread joined, nothing left
        behind), the window's position is saved, the audio device and the
        processor are shut down (the device setup saved). The destructor
        calls it; the application calls it first where taking windows down
        is slow (Wine). */
    void closeDown();

    /** Quits the application; while an export runs, only once the user
        agrees to stop it ("An export is running. Stop it and quit?"). */
    void quitWhenAllowed();

    bool isExporting() const;

    /** The transport bar below the editor. */
    TransportBar* getTransport() const;

    /** The export window while it is open (for tests). */
    ExportWindow* getExportWindow() const { return exportWindow.get(); }

    void closeButtonPressed() override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    struct DecoratorConstrainer;

    void showOptionsMenu();
    void handleMenuResult (int result);
    void resetToDefaultState();
    void createContent();
    void showExport (const juce::File& input);
    void updateTitle();
    Shortcuts::Actions shortcutActions();

    juce::String baseTitle;

    std::unique_ptr<juce::StandalonePluginHolder> holder;
    FilePlayer player;
    ReferenceTrack reference; // played beside the processed signal, never through it
    std::unique_ptr<AudioRoute> route;
    std::unique_ptr<DecoratorConstrainer> decorator;
    juce::TextButton optionsButton{ "Options" };
    std::unique_ptr<ExportWindow> exportWindow;
    Source lastSource = Source::input;
    std::unique_ptr<Tooltips> tooltips;
    std::unique_ptr<Shortcuts> shortcuts;
    juce::Component::SafePointer<juce::AlertWindow> quitQuestion;

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
} // namespace qapp
