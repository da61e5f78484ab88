/*
 * Shows the window that renders a processed master to a WAV, AIFF or FLAC file. The controls hold
 * the choices, and getSettings() turns them into an ExportSettings. startExport() checks the path
 * and asks before replacing a file, then render() adds the processing state, remembers the choices
 * and starts an ExportJob. A timer polls that job for progress until finished() shows the figures,
 * the loudness result and, when there is a history, a plot for which the window grows.
 * setRunning() and updateChoices() share the work of enabling controls, and ExportWindow owns the
 * dialog and stops the render on closing.
 */
#include "app/ExportDialog.h"

#include "Resampler.h"

#include "app/Confirmation.h"
#include "app/Palette.h"

#include <cmath>

namespace qapp
{
using namespace palette;

namespace
{
const char* const exportFolderKey = "lastExportFolder";

// The last export's choices, offered again by the next one.
const char* const fileTypeKey = "exportFileType";
const char* const bitsKey = "exportBits";
const char* const ditherKey = "exportDither";
const char* const rateKey = "exportRate";
const char* const targetOnKey = "exportTargetOn";
const char* const targetKey = "exportTargetLufs";

// The position in this table is tied to the ids in the rate box: entry i has id 2 + i, and
// getSettings() subtracts the 2 again. The settings store the rate itself, so a changed order
// would not upset remembered choices.
const double outputRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

bool isFlac (const juce::File& file) { return file.hasFileExtension ("flac"); }

/** A level in dB with one decimal and a real minus sign, as the window writes it. */
juce::String decibels (double value)
{
    // The sign is decided after rounding, so -0.04 gives "0.0 dB" without a minus, while -3.2
    // gives a minus sign and "3.2 dB".
    const auto text = juce::String (std::abs (value), 1);
    return (value < 0.0 && text != "0.0" ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) : juce::String()) + text + " dB";
}

/** What was written, as the command-line tool says it: the file and its
    format, the dither, the resampling. */
juce::String summaryLine (const ExportResult& r)
{
    auto line = r.outputDescription;

    if (r.dither.isNotEmpty())
        line << ", dither " << r.dither;

    if (r.resampling.isNotEmpty())
        line << ", resampled " << r.resampling;

    return line;
}

/** How the loudness target came out; empty without a target. */
juce::String targetLine (const ExportResult& r)
{
    // The trim is named only when one was applied, for example "push 4.5 dB and trim −1.0 dB".
    const auto chosen = "push " + decibels (r.push) + (r.trimmed ? " and trim " + decibels (r.trim) : juce::String());

    switch (r.target)
    {
        case qrender::TargetStatus::reached:
            return "Target reached with " + chosen;
        case qrender::TargetStatus::tooLoud:
            return "Target not reached: push is limited to 18 dB (" + chosen + ")";
        case qrender::TargetStatus::tooQuiet:
            return "Target not reached: even push 0 dB with the lowest trim is louder (" + chosen + ")";
        case qrender::TargetStatus::silent:
            return "Target not reached: the output has no measurable loudness";
        case qrender::TargetStatus::notConverged:
            return "Target not reached within the search's passes; closest with " + chosen;
        case qrender::TargetStatus::none:
            break;
    }

    return {};
}
} // namespace

//==============================================================================
ExportDialog::ExportDialog (const juce::File& inputToUse, std::function<juce::MemoryBlock()> getStateToUse, juce::PropertySet* settingsToUse)
    : input (inputToUse)
    , getState (std::move (getStateToUse))
    , settings (settingsToUse)
{
    // The dialog's own look is a member, so the destructor has to detach it again before it is
    // destroyed.
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);

    const auto label = [this] (juce::Label& l, const juce::String& title)
    {
        l.setText (title, juce::dontSendNotification);
        l.setColour (juce::Label::textColourId, text);
        l.setFont (juce::FontOptions (13.0f, juce::Font::bold));
        addAndMakeVisible (l);
    };

    label (inputLabel, "Input: " + input.getFileName());
    label (outputTitle, "OUTPUT");
    label (bitsTitle, "FORMAT");
    label (ditherTitle, "DITHER");
    label (rateTitle, "RATE");
    label (targetTitle, "LOUDNESS");

    outputPath.setFont (juce::FontOptions (13.0f));
    outputPath.onTextChange = [this]
    { updateChoices(); };
    addAndMakeVisible (outputPath);

    for (auto* button : { &chooseButton, &exportButton, &cancelButton, &closeButton })
    {
        button->setColour (juce::TextButton::buttonColourId, cyan);
        addAndMakeVisible (*button);
    }

    // Set after the loop, which has just coloured this button like the others.
    exportButton.setColour (juce::TextButton::buttonColourId, amber);
    chooseButton.onClick = [this]
    { chooseOutput(); };
    exportButton.onClick = [this]
    { startExport(); };
    cancelButton.onClick = [this]
    { cancel(); };
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };

    // The ids are what getSettings() and restoreChoices() go by: 1 is 16-bit, 2 is 24-bit and 3 is
    // float, and updateChoices() relies on 3 as well. Change them together.
    bits.addItem ("16-bit", 1);
    bits.addItem ("24-bit", 2);
    bits.addItem ("32-bit float", 3);
    bits.setSelectedId (2, juce::dontSendNotification);
    bits.onChange = [this]
    { updateChoices(); };
    addAndMakeVisible (bits);

    dither.addItem ("TPDF", 1);
    dither.addItem ("Noise-shaped", 2);
    dither.addItem ("Off", 3);
    dither.setSelectedId (1, juce::dontSendNotification);
    addAndMakeVisible (dither);

    rate.addItem ("File's rate", 1);

    // Without a resampler the box offers just the file's own rate. Whole kilohertz are written
    // without decimals: 48000 gives "48 kHz", while 44100 differs from 44 * 1000 and gives "44.1
    // kHz".
    if (qrender::Resampler::isAvailable())
        for (int i = 0; i < (int) std::size (outputRates); ++i)
            rate.addItem (juce::String (outputRates[i] / 1000.0, outputRates[i] == std::round (outputRates[i] / 1000.0) * 1000.0 ? 0 : 1) + " kHz", 2 + i);

    rate.setSelectedId (1, juce::dontSendNotification);
    rate.setEnabled (qrender::Resampler::isAvailable());
    addAndMakeVisible (rate);

    targetOn.setColour (juce::ToggleButton::tickColourId, cyan);
    targetOn.onClick = [this]
    { updateChoices(); };
    addAndMakeVisible (targetOn);
    target.setRange (-30.0, -5.0, 0.1);
    target.setValue (-14.0, juce::dontSendNotification);
    target.setTextValueSuffix (" LUFS");
    target.setColour (juce::Slider::trackColourId, cyan);
    target.setColour (juce::Slider::thumbColourId, cyan);
    addAndMakeVisible (target);

    progressBar.setColour (juce::ProgressBar::foregroundColourId, cyan);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff140c22));
    addAndMakeVisible (progressBar);

    result.setColour (juce::Label::textColourId, text);
    result.setFont (juce::FontOptions (13.0f));
    result.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (result);
    // Added hidden; finished() shows it once a render has delivered a history.
    addChildComponent (plot);

    // Known by these in tests.
    outputPath.setComponentID ("output");
    bits.setComponentID ("bits");
    dither.setComponentID ("dither");
    rate.setComponentID ("rate");
    targetOn.setComponentID ("targetOn");
    target.setComponentID ("target");

    outputPath.setTooltip ("The master's file: its extension chooses WAV (.wav), AIFF (.aif, .aiff) or FLAC (.flac)");
    chooseButton.setTooltip ("Choose the master's file and folder");
    bits.setTooltip ("The master's sample format (FLAC and AIFF: 16 or 24-bit)");
    dither.setTooltip ("Dither of 16 and 24-bit masters: TPDF, noise-shaped, or off (rounding only)");
    rate.setTooltip ("The master's sample rate: the file's own, or resampled after the processing");
    targetOn.setTooltip ("Choose the push (and, below the mix, the trim) that brings the master to this integrated loudness");
    target.setTooltip ("The integrated loudness the master is brought to, within 0.1 LU");
    exportButton.setTooltip ("Render the whole file with the current setting");
    cancelButton.setTooltip ("Stop the render; nothing is written");
    closeButton.setTooltip ("Close this window (a render in progress stops)");

    // Defaults for a first export: beside the input, as WAV. A remembered folder takes over only
    // while it still exists, for example not when its drive is gone.
    auto folder = input.getParentDirectory();
    juce::String extension = "wav";

    if (settings != nullptr)
    {
        const juce::File remembered (settings->getValue (exportFolderKey));

        if (remembered.isDirectory())
            folder = remembered;

        restoreChoices (extension);
    }

    // Comes after the choices are restored, because setOutputFile() runs updateChoices(), which
    // must see the restored format beside the extension. For "song.flac" and type "wav" the name
    // is "song-master.wav".
    setOutputFile (folder.getChildFile (input.getFileNameWithoutExtension() + "-master." + extension));
    setRunning (false);
    // Last, because it leads to resized(), which lays out the children added above.
    setSize (preferredWidth, preferredHeight);
}

ExportDialog::~ExportDialog()
{
    // The timer goes first, so no callback can look at the job while it is being taken down.
    stopTimer();
    job = nullptr; // cancels and waits
    setLookAndFeel (nullptr);
}

void ExportDialog::setOutputFile (const juce::File& file)
{
    // The text is set silently and updateChoices() is called directly, so the check for FLAC runs
    // whether or not the text changed.
    outputPath.setText (file.getFullPathName(), juce::dontSendNotification);
    updateChoices();
}

juce::File ExportDialog::getOutputFile() const
{
    const auto path = outputPath.getText().trim();
    // A relative path counts from the current working directory, while an absolute one is taken as
    // it is. An empty field gives an empty File, which startExport() refuses.
    return path.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

ExportSettings ExportDialog::getSettings() const
{
    // The processing state is not among the choices read here; render() adds it.
    ExportSettings s;
    s.input = input;
    s.output = getOutputFile();

    switch (bits.getSelectedId())
    {
        case 1:
            s.bits = qrender::BitDepth::int16;
            break;
        case 3:
            s.bits = qrender::BitDepth::float32;
            break;
        default:
            s.bits = qrender::BitDepth::int24;
            break;
    }

    s.dither = dither.getSelectedId() == 2 ? qrender::DitherMode::shaped : (dither.getSelectedId() == 3 ? qrender::DitherMode::off : qrender::DitherMode::tpdf);

    // Id 1, the file's own rate, leaves sampleRate unset. Id 3, for example, picks outputRates[1],
    // which is 48000.
    if (rate.getSelectedId() >= 2)
        s.sampleRate = outputRates[rate.getSelectedId() - 2];

    if (targetOn.getToggleState())
        s.targetLufs = target.getValue();

    return s;
}

void ExportDialog::rememberChoices()
{
    // Needs settings to be non-null; render() checks that before calling. The values are stored as
    // words and numbers rather than box ids, so they do not depend on how the boxes are numbered.
    const auto s = getSettings();
    settings->setValue (fileTypeKey, s.output.getFileExtension().trimCharactersAtStart (".").toLowerCase());
    settings->setValue (bitsKey, s.bits == qrender::BitDepth::int16 ? "16" : (s.bits == qrender::BitDepth::float32 ? "32f" : "24"));
    settings->setValue (ditherKey, qrender::ditherName (s.dither));
    // 0 stands for the file's own rate. It matches no entry of outputRates, so restoreChoices()
    // then leaves the box on its first item.
    settings->setValue (rateKey, s.sampleRate.value_or (0.0));
    settings->setValue (targetOnKey, s.targetLufs.has_value());
    // Stored even with the target switched off, so the slider returns to its place next time.
    settings->setValue (targetKey, target.getValue());
}

void ExportDialog::restoreChoices (juce::String& extension)
{
    const auto type = settings->getValue (fileTypeKey);

    // An unknown or missing type leaves the caller's extension as it was.
    if (type == "wav" || type == "aif" || type == "aiff" || type == "flac")
        extension = type;

    const auto depth = settings->getValue (bitsKey);
    // A missing or unknown value falls through to 24-bit, the default set in the constructor; the
    // dither below falls back to TPDF in the same way.
    bits.setSelectedId (depth == "16" ? 1 : (depth == "32f" ? 3 : 2), juce::dontSendNotification);

    const auto ditherText = settings->getValue (ditherKey);
    dither.setSelectedId (ditherText == "shaped" ? 2 : (ditherText == "off" ? 3 : 1), juce::dontSendNotification);

    // The exact comparison below works because the rates are whole numbers, which a double holds
    // exactly. A remembered rate is skipped when the box lacks it, as happens without a resampler.
    const auto rateValue = settings->getDoubleValue (rateKey, 0.0);

    for (int i = 0; i < (int) std::size (outputRates); ++i)
        if (outputRates[i] == rateValue && rate.indexOfItemId (2 + i) >= 0)
            rate.setSelectedId (2 + i, juce::dontSendNotification);

    targetOn.setToggleState (settings->getBoolValue (targetOnKey, false), juce::dontSendNotification);

    if (settings->containsKey (targetKey))
        target.setValue (settings->getDoubleValue (targetKey, -14.0), juce::dontSendNotification);
}

// Brings the controls that depend on others into line. It runs after a change of the path, the
// format or the target switch, and at the end of setRunning(), so it has to give the same result
// when repeated.
void ExportDialog::updateChoices()
{
    // FLAC holds integer samples only.
    const bool flac = isFlac (getOutputFile());
    bits.setItemEnabled (3, !flac);

    // With float chosen, changing the path from .wav to .flac moves the choice to 24-bit. Changing
    // the path back makes float available again but does not select it.
    if (flac && bits.getSelectedId() == 3)
        bits.setSelectedId (2, juce::dontSendNotification);

    // Dither belongs to the reduction to 16 or 24 bits, so it has no use for a float master.
    dither.setEnabled (!isBusy() && bits.getSelectedId() != 3);
    target.setEnabled (!isBusy() && targetOn.getToggleState());
}

void ExportDialog::chooseOutput()
{
    // Kept in a member because launch() returns before the user has chosen. The dialog may be
    // closed in the meantime, so the callback holds a SafePointer and does nothing when it has
    // become null.
    chooser = std::make_unique<FileDialog> ("Export the master as", getOutputFile(), "*.wav;*.aif;*.aiff;*.flac", FileDialog::Mode::save);
    chooser->launch ([safe = juce::Component::SafePointer<ExportDialog> (this)] (const juce::File& file)
                     {
                         if (safe == nullptr || file == juce::File())
                             return;

                         auto chosen = file;

                         // Another extension is replaced and a missing one added: both "song.mp3"
                         // and "song" become "song.wav".
                         if (!chosen.hasFileExtension ("wav;aif;aiff;flac"))
                             chosen = chosen.withFileExtension ("wav");

                         safe->setOutputFile (chosen); });
}

void ExportDialog::startExport()
{
    if (isBusy())
        return;

    const auto output = getOutputFile();

    // The path can be typed by hand, so the extension is checked here as well as after the file
    // dialog.
    if (output == juce::File() || !output.hasFileExtension ("wav;aif;aiff;flac"))
    {
        result.setColour (juce::Label::textColourId, amber);
        result.setText ("The output must be a .wav, .aif, .aiff or .flac file.", juce::dontSendNotification);
        return;
    }

    // The question is answered later, so this call ends here and the callback starts the render if
    // the user agrees and the dialog still exists.
    if (output.exists())
    {
        askBeforeActing ("Replace the file?",
                         "'" + output.getFileName() + "' already exists in " + output.getParentDirectory().getFullPathName() + ". Replace it with the export?",
                         "Replace",
                         "Cancel",
                         this,
                         [safe = juce::Component::SafePointer<ExportDialog> (this)] (bool replace)
                         {
                             if (safe != nullptr && replace)
                                 safe->render();
                         });
        return;
    }

    render();
}

void ExportDialog::render()
{
    auto s = getSettings();
    // The state is fetched when the render starts, not when the window opens, so changes made in
    // between are included. Without a getter the state is an empty block.
    s.state = getState ? getState() : juce::MemoryBlock();

    // Remembered at the start, so the choices also survive an export that is cancelled or fails.
    if (settings != nullptr)
    {
        settings->setValue (exportFolderKey, s.output.getParentDirectory().getFullPathName());
        rememberChoices();
    }

    progress = 0.0;
    result.setColour (juce::Label::textColourId, text);
    result.setText ("Rendering " + input.getFileName() + "...", juce::dontSendNotification);
    job = std::make_unique<ExportJob> (std::move (s));
    job->start();
    setRunning (true);
    // About every 67 ms, often enough for a smooth bar. It runs until timerCallback() finds the
    // job finished.
    startTimerHz (15);
}

void ExportDialog::cancel()
{
    // This is a request and not the end: the timer keeps polling, and finished() reports the
    // outcome once the job has stopped.
    if (job != nullptr)
        job->cancel();
}

void ExportDialog::timerCallback()
{
    if (job == nullptr)
    {
        stopTimer();
        return;
    }

    progress = job->getProgress();

    if (job->isFinished())
    {
        // Stopped before finished() is called, so the result of one job is shown once.
        stopTimer();
        finished();
    }
}

void ExportDialog::finished()
{
    // A reference into the job, so the job has to stay alive until the end of this method.
    const auto& r = job->getResult();
    juce::String lines;

    if (r.written)
    {
        result.setColour (juce::Label::textColourId, text);
        progress = 1.0;
        // The path is read from the field again; setRunning() keeps it read-only while a job runs,
        // so it cannot be edited by hand in between.
        lines << "Written: " << getOutputFile().getFullPathName() << "\n";

        if (r.outputDescription.isNotEmpty())
            lines << summaryLine (r) << "\n";

        lines << "\n"
              << qrender::figuresLine ("Input", r.input) << "\n"
              << qrender::figuresLine ("Output", r.output) << "\n";

        const auto targetText = targetLine (r);

        if (targetText.isNotEmpty())
            lines << targetText << "\n";

        if (r.history != nullptr)
        {
            plot.setHistory (r.history);
            // Must come before setSize(), since resized() makes room for the plot only when it is
            // already visible.
            plot.setVisible (true);
            setSize (widthWithPlot, heightWithPlot);
        }
    }
    else
    {
        result.setColour (juce::Label::textColourId, amber);
        progress = 0.0;
        lines = r.cancelled ? juce::String ("Cancelled: nothing was written.") : "Export failed: " + r.failure;
    }

    result.setText (lines.trimEnd(), juce::dontSendNotification);
    setRunning (false);
}

void ExportDialog::setRunning (bool running)
{
    exportButton.setEnabled (!running);
    cancelButton.setEnabled (running);
    chooseButton.setEnabled (!running);
    outputPath.setReadOnly (running);
    bits.setEnabled (!running);
    rate.setEnabled (!running && qrender::Resampler::isAvailable());
    targetOn.setEnabled (!running);
    // Has to follow the lines above, as it refines what they set: dither and target depend on the
    // format and the switch, not just on whether a job runs.
    updateChoices();

    if (running)
    {
        // Locks both for the run, whatever updateChoices() has just decided for them.
        dither.setEnabled (false);
        target.setEnabled (false);
    }
}

void ExportDialog::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (muted.withAlpha ((juce::uint8) 0x60));
    g.drawRect (getLocalBounds());
}

void ExportDialog::resized()
{
    // The form keeps its size when the window grows for the plot.
    auto area = getLocalBounds().withWidth (juce::jmin (getWidth(), preferredWidth)).withHeight (juce::jmin (getHeight(), preferredHeight)).reduced (16);
    inputLabel.setBounds (area.removeFromTop (22));
    area.removeFromTop (8);

    // Cuts the next row off the form: 28 pixels high with a gap of 8 below, the title in the left
    // 90. It returns what remains to the right for the controls, so the order of the calls is the
    // order on screen.
    const auto row = [&area] (juce::Label& title)
    {
        auto r = area.removeFromTop (28);
        title.setBounds (r.removeFromLeft (90));
        area.removeFromTop (8);
        return r;
    };

    auto r = row (outputTitle);
    chooseButton.setBounds (r.removeFromRight (90));
    r.removeFromRight (8);
    outputPath.setBounds (r);

    r = row (bitsTitle);
    bits.setBounds (r.removeFromLeft (160));

    r = row (ditherTitle);
    dither.setBounds (r.removeFromLeft (160));

    r = row (rateTitle);
    rate.setBounds (r.removeFromLeft (160));

    r = row (targetTitle);
    targetOn.setBounds (r.removeFromLeft (150));
    target.setBounds (r);

    area.removeFromTop (4);
    auto buttons = area.removeFromTop (30);
    exportButton.setBounds (buttons.removeFromLeft (110));
    buttons.removeFromLeft (8);
    cancelButton.setBounds (buttons.removeFromLeft (90));
    closeButton.setBounds (buttons.removeFromRight (90));
    area.removeFromTop (10);
    progressBar.setBounds (area.removeFromTop (20));
    area.removeFromTop (10);
    // Takes what is left of the form. With the plot visible these bounds are replaced below.
    result.setBounds (area);

    // With the plot: the form on the left, the figures beside it, the plot
    // across the bottom.
    if (plot.isVisible())
    {
        auto whole = getLocalBounds().reduced (16);
        // The 32 are the margins of 16 above and below, so this strip ends where the form ends and
        // the plot starts 12 pixels under it.
        auto top = whole.removeFromTop (preferredHeight - 32);
        whole.removeFromTop (12);
        plot.setBounds (whole);
        // The strip begins at x = 16, so cutting preferredWidth - 16 puts the figures at x =
        // preferredWidth, just right of the form.
        top.removeFromLeft (preferredWidth - 16);
        result.setBounds (top);
    }
}

//==============================================================================
ExportWindow::ExportWindow (const juce::File& input, std::function<juce::MemoryBlock()> getState, juce::PropertySet* settings, std::function<void()> onClosedToUse)
    : DocumentWindow ("Export the master", background, DocumentWindow::closeButton)
    , onClosed (std::move (onClosedToUse))
{
    dialog = new ExportDialog (input, std::move (getState), settings);
    dialog->onClose = [this]
    { closeButtonPressed(); };
    setUsingNativeTitleBar (false);
    // The window takes ownership, so dialog stays a plain pointer that must not be deleted here.
    // The second argument makes the window follow the content's size, which is how it grows when
    // finished() shows the plot.
    setContentOwned (dialog, true);
    setResizable (false, false);
}

// Deletes the dialog while the window's own members still exist; the dialog's destructor in turn
// cancels a running job and waits for it.
ExportWindow::~ExportWindow() { clearContentComponent(); }

void ExportWindow::closeButtonPressed()
{
    // Reached from the title bar and, through onClose, from the dialog's own button. It asks a
    // running render to stop without waiting, hides the window and tells the owner last, when
    // nothing here remains to be done.
    dialog->cancel();
    setVisible (false);

    if (onClosed)
        onClosed();
}
} // namespace qapp
