#pragma once

#include "app/ExportJob.h"
#include "app/FileDialog.h"
#include "app/LoudnessPlotView.h"
#include "editor/LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qapp
{
/** The export form: the output file (WAV, AIFF or FLAC by its extension),
    the sample format, the dither for integer formats, the output rate where
    resampling is available, an optional loudness target; then the render's
    progress with Cancel, and at the end the input's and output's loudness,
    loudness range and true peak. */
class ExportDialog : public juce::Component,
                     private juce::Timer
{
public:
    /** GETSTATE gives the processor's state block when the render starts. */
    ExportDialog (const juce::File& input, std::function<juce::MemoryBlock()> getState, juce::PropertySet* settings);
    ~ExportDialog() override;

    /** True while a render runs. */
    bool isBusy() const { return job != nullptr && !job->isFinished(); }

    /** Stops a render in progress; nothing is written. */
    void cancel();

    /** Called by the Close button. */
    std::function<void()> onClose;

    /** What the form would export. */
    ExportSettings getSettings() const;

    void setOutputFile (const juce::File& file);
    juce::File getOutputFile() const;

    /** Starts the render, asking first when the output exists. */
    void startExport();

    /** The result lines (for the tests and the screen). */
    juce::String getResultText() const { return result.getText(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int preferredWidth = 560;
    static constexpr int preferredHeight = 410;

    // After a render the window grows for the loudness plot.
    static constexpr int widthWithPlot = 1000;
    static constexpr int heightWithPlot = preferredHeight + 420;

    /** The loudness plot of the last render (hidden before one). */
    LoudnessPlotView& getPlot() { return plot; }

private:
    void timerCallback() override;
    void chooseOutput();
    void updateChoices();
    void rememberChoices();
    void restoreChoices (juce::String& extension);
    void render();
    void finished();
    void setRunning (bool running);

    QuUI::LNF lookAndFeel;
    juce::File input;
    std::function<juce::MemoryBlock()> getState;
    juce::PropertySet* settings;

    juce::Label inputLabel, outputTitle, bitsTitle, ditherTitle, rateTitle, targetTitle;
    juce::TextEditor outputPath;
    juce::TextButton chooseButton{ "Choose..." };
    juce::ComboBox bits, dither, rate;
    juce::ToggleButton targetOn{ "Target loudness" };
    juce::Slider target{ juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight };
    juce::TextButton exportButton{ "EXPORT" }, cancelButton{ "Cancel" }, closeButton{ "Close" };
    double progress = 0.0;
    juce::ProgressBar progressBar{ progress };
    juce::Label result;
    LoudnessPlotView plot;

    std::unique_ptr<ExportJob> job;
    std::unique_ptr<FileDialog> chooser;

    JUCE_DECLARE_NON_COPYABLE (ExportDialog)
};

/** The window around the export form, owned by the main window. Closing it
    cancels a render in progress. */
class ExportWindow : public juce::DocumentWindow
{
public:
    ExportWindow (const juce::File& input, std::function<juce::MemoryBlock()> getState, juce::PropertySet* settings, std::function<void()> onClosed);
    ~ExportWindow() override;

    bool isBusy() const { return dialog->isBusy(); }
    ExportDialog& getDialog() { return *dialog; }

    void closeButtonPressed() override;

private:
    ExportDialog* dialog;
    std::function<void()> onClosed;
};
} // namespace qapp
