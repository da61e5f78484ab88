// The application: the main window with the plug-in, its audio device and
// settings, and the transport that plays and exports a file. A path on the
// command line opens that file.

#include "app/CloseRequests.h"
#include "app/CrashReport.h"
#include "app/MainWindow.h"
#include "app/QuickExit.h"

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
        // A crash leaves a report beside the settings file; one left by the
        // last run is offered once the window is up.
        auto* settings = properties.getUserSettings();
        const auto report = crashReport::fileFor (settings->getFile());
        const auto leftByLastRun = crashReport::pendingReport (report, *settings);
        crashReport::install (report, getApplicationVersion());

        window = std::make_unique<MainWindow> (getApplicationName(), settings);
        window->setVisible (true);
        passCloseRequestsPastModalComponents (*window);

        if (leftByLastRun.existsAsFile())
            crashReport::offer (leftByLastRun, *settings);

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
        if (window != nullptr)
            window->closeDown();

        properties.saveIfNeeded();

        // Under Wine, taking a window off the screen waits up to 2 s for the X
        // window manager to confirm it, which a display without one never
        // does: the main window and the four windows of its shadow took 10 s.
        // Everything is saved and every thread has ended by now, so the
        // process ends without taking them down one by one.
        if (runsUnderWine())
            endProcessNow (0);

        window = nullptr;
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
