// The application: the main window with the plug-in, its audio device and
// settings, and the transport that plays and exports a file. A path on the
// command line opens that file.

#include "app/MainWindow.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace qapp
{
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // The settings file the framework's standalone host has always used,
        // so an existing saved state and device setup are kept.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        window = std::make_unique<MainWindow> (getApplicationName(), properties.getUserSettings());
        window->setVisible (true);

        for (const auto& argument : getCommandLineParameterArray())
        {
            if (argument.startsWith ("-"))
                continue;

            window->openFile (juce::File::getCurrentWorkingDirectory().getChildFile (argument.unquoted()));
            break;
        }
    }

    void shutdown() override
    {
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // A running export is stopped only when the user agrees.
        if (window != nullptr && window->isExporting())
        {
            window->quitWhenAllowed();
            return;
        }

        if (window != nullptr)
            window->saveState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit(); });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<MainWindow> window;
};
} // namespace qapp

JUCE_CREATE_APPLICATION_DEFINE (qapp::StandaloneApp)
