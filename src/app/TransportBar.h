#pragma once

#include "app/AudioRoute.h"
#include "app/FileOpener.h"
#include "app/FileDialog.h"
#include "app/ReferenceTrack.h"
#include "app/FilePlayer.h"
#include "app/WaveformOverview.h"
#include "editor/LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qapp
{
/** The file's waveform with the play position; a click or drag seeks. */
class PositionBar : public juce::Component,
                    public juce::SettableTooltipClient
{
public:
    PositionBar (FilePlayer& player, WaveformOverview& overview);

    /** Shows another player (what is heard: the file or the reference). */
    void show (FilePlayer& playerToShow, WaveformOverview& overviewToShow);

    /** Repaints when what it shows has changed: the file, the overview, or
        the play position by a pixel. */
    void refresh();

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

private:
    void seekTo (float x);
    float playX() const;

    struct Shown
    {
        juce::File file;
        bool overviewReady = false;
        int playPixel = -1;

        const FilePlayer* player = nullptr;

        bool operator== (const Shown& other) const { return file == other.file && overviewReady == other.overviewReady && playPixel == other.playPixel && player == other.player; }
    };

    FilePlayer* player;
    WaveformOverview* overview;
    Shown shown;
};

/** The application's transport, below the editor: open a file, play and
    pause, return to the start, loop, the position bar with the waveform,
    the time, the file's name and format, the FILE / INPUT source switch and
    the export; in its lower line the reference track (REF... opens it, REF
    switches to it, its level offset, MATCH LEVEL). Messages about a file
    that cannot be played appear in the lower line too.

    Play, the start, loop and the play position act on what is heard: the
    open file (processed) or the reference. */
class TransportBar : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr int preferredHeight = 72;

    /** SETTINGS (may be null) keeps the folder of the last opened file.
        REFERENCE (may be null) is the reference track the route plays. */
    TransportBar (FilePlayer& player, AudioRoute& route, juce::PropertySet* settings, ReferenceTrack* reference = nullptr);
    ~TransportBar() override;

    /** Opens a file for playing and switches the source to FILE; a file that
        cannot be played only shows why, and the current one stays. The file
        is checked on another thread first ("Checking…" in the lower line);
        opening another one meanwhile cancels the check. */
    void openFile (const juce::File& file);

    /** True while a file given to openFile is being checked. */
    bool isCheckingFile() const { return opener.isChecking(); }

    /** Play or pause (the space bar). */
    void togglePlay();

    /** Back to the start (Home). */
    void returnToStart();

    /** Looping on or off (L). */
    void toggleLoop();

    /** Moves the play position by SECONDS, within the file (Left, Right). */
    void seekBy (double seconds);

    /** Asks for a file to open (OPEN, Ctrl+O). */
    void chooseFile();

    /** Opens a reference track; false (and the lower line says why) when it
        cannot be played. */
    bool openReference (const juce::File& file);

    /** Asks for a reference track (REF...). */
    void chooseReference();

    /** Hears the reference or the processed signal (REF). */
    void setReferenceHeard (bool heard);
    bool isReferenceHeard() const { return route->isReferenceHeard(); }

    /** The reference's level as shown, e.g. "REF −3.4 dB". */
    juce::String getReferenceLevelText() const { return refLevel.getText(); }

    /** Opens the export for the open file (EXPORT..., Ctrl+E); nothing without one. */
    void exportOpenFile();

    Source getSource() const { return route->getSource(); }

    /** Called after the source switch changed. */
    std::function<void()> onSourceChanged;

    /** Called by EXPORT... with the open file. */
    std::function<void (const juce::File&)> onExport;

    /** Whether there is an audio device to play through; without one, PLAY
        says so in the lower line instead of playing. Unset: always. */
    std::function<bool()> hasAudioOutput;

    /** Called after a file was opened. */
    std::function<void()> onFileChanged;

    /** The bar's periodic update (the player's messages, the buttons, the
        position), 30 times a second from its own timer unless the owner
        takes that over (setTickedByOwner) and calls this as often. */
    void tick();

    /** Stops (true) or restarts (false) the bar's own timer. */
    void setTickedByOwner (bool ownerTicks);

    /** The file dialog while it is up (for tests). */
    FileDialog* getFileDialog() const { return chooser.get(); }

    /** The line under the controls: the file, or the last message. */
    juce::String getStatusText() const { return status.getText(); }
    bool isShowingProblem() const { return showingProblem; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    static juce::String formatTime (double seconds);

private:
    void timerCallback() override;

    /** Shows a problem in the lower line; a problem with the file being
        opened names the file that stays open after it. */
    void showProblem (const juce::String& message, bool namesOpenFile = true);

    /** Where the file dialogs start. */
    juce::File startingFolder() const;

    void showFile();
    void updateButtons();
    void setSource (Source source);
    FilePlayer& heardPlayer();
    void updateReference();

    FilePlayer& player;
    AudioRoute* route;
    juce::PropertySet* settings;
    ReferenceTrack* reference;
    WaveformOverview overview;
    QuUI::LNF lookAndFeel;

    juce::TextButton openButton{ "OPEN" }, startButton{ "|<" }, playButton{ "PLAY" }, exportButton{ "EXPORT..." };
    juce::ToggleButton loopButton{ "LOOP" }, fileButton{ "FILE" }, inputButton{ "INPUT" };
    juce::TextButton refOpenButton{ "REF..." };
    juce::ToggleButton refButton{ "REF" }, refMatchButton{ "MATCH LEVEL" };
    PositionBar positionBar;
    juce::Label timeLabel, status, refLevel;
    bool showingProblem = false;

    std::unique_ptr<FileDialog> chooser, referenceChooser;

    // Last, so that a check in progress is cancelled before the rest goes.
    FileOpener opener;
    void fileChecked (FilePlayer::Checked checked, const juce::String& problem);

    JUCE_DECLARE_NON_COPYABLE (TransportBar)
};
} // namespace qapp
