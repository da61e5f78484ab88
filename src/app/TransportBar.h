#pragma once

#include "app/AudioRoute.h"
#include "app/FileDialog.h"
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

        bool operator== (const Shown& other) const { return file == other.file && overviewReady == other.overviewReady && playPixel == other.playPixel; }
    };

    FilePlayer& player;
    WaveformOverview& overview;
    Shown shown;
};

/** The application's transport, below the editor: open a file, play and
    pause, return to the start, loop, the position bar with the waveform,
    the time, the file's name and format, the FILE / INPUT source switch and
    the export. Messages about a file that cannot be played appear in its
    lower line. */
class TransportBar : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr int preferredHeight = 64;

    /** SETTINGS (may be null) keeps the folder of the last opened file. */
    TransportBar (FilePlayer& player, AudioRoute& route, juce::PropertySet* settings);
    ~TransportBar() override;

    /** Opens a file for playing and switches the source to FILE; a file that
        cannot be played only shows why, and the current one stays. */
    void openFile (const juce::File& file);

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

    /** Opens the export for the open file (EXPORT..., Ctrl+E); nothing without one. */
    void exportOpenFile();

    Source getSource() const { return route->getSource(); }

    /** Called after the source switch changed. */
    std::function<void()> onSourceChanged;

    /** Called by EXPORT... with the open file. */
    std::function<void (const juce::File&)> onExport;

    /** Called after a file was opened. */
    std::function<void()> onFileChanged;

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
    void showProblem (const juce::String& message);
    void showFile();
    void updateButtons();
    void setSource (Source source);

    FilePlayer& player;
    AudioRoute* route;
    juce::PropertySet* settings;
    WaveformOverview overview;
    QuUI::LNF lookAndFeel;

    juce::TextButton openButton{ "OPEN" }, startButton{ "|<" }, playButton{ "PLAY" }, exportButton{ "EXPORT..." };
    juce::ToggleButton loopButton{ "LOOP" }, fileButton{ "FILE" }, inputButton{ "INPUT" };
    PositionBar positionBar;
    juce::Label timeLabel, status;
    bool showingProblem = false;

    std::unique_ptr<FileDialog> chooser;

    JUCE_DECLARE_NON_COPYABLE (TransportBar)
};
} // namespace qapp
