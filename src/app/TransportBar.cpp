/*
 * Runs the transport strip: it opens and plays the main file, switches the processor between file
 * and device input, and compares the result with an optional reference track. A file to open first
 * goes to the opener, and the outcome comes back through fileChecked(), which hands an accepted
 * file to the player and updates source, waveform and status. The route holds which signal is
 * heard, and heardPlayer() turns that into the player that play, loop, seek and the time display
 * act on. A repeated tick() collects playback failures, updates the reference's gain and redraws
 * whatever has changed. Methods that change source, file or heard signal finish through
 * setSource() or showFile(), which keep buttons, text and position bar in step.
 */
#include "app/TransportBar.h"

#include "app/AudioOutputCheck.h"
#include "app/CrashReport.h"
#include "app/Palette.h"

#include "core/QuelaraProcessor.h"

#include <cmath>

namespace qapp
{
using namespace palette;

namespace
{
// Settings key for the folder of the last main file opened successfully; fileChecked() writes it
// and startingFolder() reads it for both dialogs. Opening a reference does not change it.
const char* const lastFolderKey = "lastAudioFolder";

juce::String audioFilePatterns()
{
    // A short-lived manager, built just to ask which file extensions the framework's basic formats
    // cover, so the dialog's filter follows the formats compiled in.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return formats.getWildcardForAllFormats();
}
} // namespace

//==============================================================================
PositionBar::PositionBar (FilePlayer& playerToShow, WaveformOverview& overviewToShow)
    : player (&playerToShow)
    , overview (&overviewToShow)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Play position: click or drag to move it (Left and Right keys: 5 s back or on)");
}

// Points the bar at another player and its waveform, as when the heard signal changes. The bar
// keeps plain pointers and owns neither, so both must outlive their time here. The player is part
// of what refresh() compares, so a swap repaints even if the playhead stays on the same pixel.
void PositionBar::show (FilePlayer& playerToShow, WaveformOverview& overviewToShow)
{
    player = &playerToShow;
    overview = &overviewToShow;
    refresh();
}

void PositionBar::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (panel);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (muted.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (area.reduced (0.5f), 4.0f, 1.0f);

    if (!player->hasFile())
        return;

    const float playheadX = playX();
    const float middle = area.getCentreY();
    // Leaves 3 pixels above and below the tallest peak: a bar 30 pixels high gives 12 either side
    // of the middle.
    const float halfHeight = area.getHeight() * 0.5f - 3.0f;

    if (overview->isReady())
    {
        const auto& columns = overview->getColumns();
        const int width = getWidth();

        for (int x = 1; x < width - 1; ++x)
        {
            // Maps pixel x to the range of overview columns it covers, multiplying in 64 bits so
            // long overviews cannot overflow. With 1000 columns on 400 pixels, x = 1 covers
            // columns 2 to 4. With 100 columns on 400 pixels, x = 5 gives first = 1, and the jmax
            // raises last from 1 to 2, so each pixel still reads one column.
            const auto first = (size_t) ((juce::int64) x * (juce::int64) columns.size() / width);
            const auto last = juce::jmax (first + 1, (size_t) ((juce::int64) (x + 1) * (juce::int64) columns.size() / width));
            // Starting both at zero makes the drawn bar always touch the middle line, even where a
            // column lies wholly on one side of it.
            float low = 0.0f, high = 0.0f;

            // The check against size() matters for an overview without columns: last is still 1
            // there, and nothing may be read.
            for (auto i = first; i < last && i < columns.size(); ++i)
            {
                low = juce::jmin (low, columns[i].low);
                high = juce::jmax (high, columns[i].high);
            }

            const float top = middle - juce::jlimit (0.0f, 1.0f, high) * halfHeight;
            const float bottom = middle - juce::jlimit (-1.0f, 0.0f, low) * halfHeight;
            g.setColour ((float) x < playheadX ? cyan : cyan.withAlpha ((juce::uint8) 0x70));
            // At least one pixel high, so silence shows as a thin line rather than a gap. With
            // middle 15, half height 12, high 0.5 and low -0.25, the bar runs from 9 to 18.
            g.fillRect ((float) x, top, 1.0f, juce::jmax (1.0f, bottom - top));
        }
    }
    else
    {
        // Until the overview is ready a flat line stands in for the waveform; the playhead is
        // drawn over it as usual.
        g.setColour (muted);
        g.fillRect (area.getX(), middle - 0.5f, area.getWidth(), 1.0f);
    }

    g.setColour (amber);
    g.fillRect (playheadX - 1.0f, area.getY(), 2.0f, area.getHeight());
}

// The playhead's x within the bar, from 0 to its width. A length of zero gives 0 instead of a
// division by zero.
float PositionBar::playX() const
{
    const double length = player->getLengthInSeconds();
    const double played = length > 0.0 ? juce::jlimit (0.0, 1.0, player->getPositionInSeconds() / length) : 0.0;
    return (float) played * (float) getWidth();
}

// Repaints only when something visible has changed, which makes it cheap to call on each tick. The
// playhead is compared in whole pixels: a 300 s file on a bar 600 pixels wide moves 2 pixels a
// second, so most of 30 ticks a second paint nothing.
void PositionBar::refresh()
{
    Shown now;

    if (player->hasFile())
    {
        now.file = player->getFile();
        now.player = player;
        now.overviewReady = overview->isReady();
        now.playPixel = juce::roundToInt (playX());
    }

    if (now == shown)
        return;

    shown = now;
    repaint();
}

void PositionBar::mouseDown (const juce::MouseEvent& event) { seekTo ((float) event.x); }

void PositionBar::mouseDrag (const juce::MouseEvent& event) { seekTo ((float) event.x); }

void PositionBar::seekTo (float x)
{
    if (!player->hasFile() || getWidth() <= 0)
        return;

    // The fraction is clamped because a drag may leave the bar: x = -20 seeks to the start, and x
    // = 150 of 600 in a 200 s file seeks to 50 s.
    player->seek (juce::jlimit (0.0, 1.0, (double) x / getWidth()) * player->getLengthInSeconds());
    repaint();
}

//==============================================================================
TransportBar::TransportBar (FilePlayer& playerToUse, AudioRoute& routeToUse, juce::PropertySet* settingsToUse, ReferenceTrack* referenceToUse)
    : player (playerToUse)
    , route (&routeToUse)
    , settings (settingsToUse)
    , reference (referenceToUse)
    , positionBar (playerToUse, overview)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);

    for (auto* button : std::initializer_list<juce::Button*>{ &openButton, &startButton, &playButton, &loopButton, &fileButton, &inputButton, &exportButton, &refOpenButton, &refButton, &refMatchButton })
    {
        button->setColour (juce::ToggleButton::tickColourId, cyan);
        // skip
        button->setWantsKeyboardFocus (false);
        addAndMakeVisible (*button);
    }

    openButton.setTooltip ("OPEN: open an audio file, or drop one on the window (Ctrl+O)");
    openButton.onClick = [this]
    { chooseFile(); };
    startButton.setTooltip ("Back to the start (Home)");
    startButton.onClick = [this]
    { returnToStart(); };
    playButton.setTooltip ("PLAY / PAUSE the file through QUELARA (space bar)");
    playButton.onClick = [this]
    { togglePlay(); };
    // The button flips its state before onClick runs, so the handler reads the new state.
    loopButton.setClickingTogglesState (true);
    loopButton.setTooltip ("LOOP: play the file over and over without a gap (L)");
    loopButton.onClick = [this]
    { heardPlayer().setLooping (loopButton.getToggleState()); };

    // FILE and INPUT share a radio group, so one switches the other off. REF stays outside it:
    // hearing the reference leaves the processor's source as it was.
    fileButton.setRadioGroupId (1);
    inputButton.setRadioGroupId (1);
    fileButton.setClickingTogglesState (true);
    inputButton.setClickingTogglesState (true);
    fileButton.setTooltip ("FILE: QUELARA hears the open file");
    inputButton.setTooltip ("INPUT: QUELARA hears the audio device's input");
    fileButton.onClick = [this]
    { setSource (Source::file); };
    inputButton.onClick = [this]
    { setSource (Source::input); };

    exportButton.setTooltip ("EXPORT...: render the open file through QUELARA into a new file (Ctrl+E)");
    exportButton.onClick = [this]
    { exportOpenFile(); };

    refOpenButton.setTooltip ("REF...: open a reference track to compare the master with (played as it is, never processed or exported)");
    refOpenButton.onClick = [this]
    { chooseReference(); };
    refButton.setClickingTogglesState (true);
    refButton.setTooltip ("REF: hear the reference track instead of QUELARA's output; space, LOOP and the play position act on what is heard");
    // Passes on what the click asked for; setReferenceHeard() may refuse and then sets the button
    // back.
    refButton.onClick = [this]
    { setReferenceHeard (refButton.getToggleState()); };
    refMatchButton.setClickingTogglesState (true);
    // Matches ReferenceTrack's own default; no notification is sent, as there is nothing to change
    // yet.
    refMatchButton.setToggleState (true, juce::dontSendNotification);
    refMatchButton.setTooltip ("MATCH LEVEL: play the reference at the output's short-term loudness (off: at its own level)");
    refMatchButton.onClick = [this]
    {
        if (reference != nullptr)
            reference->setMatched (refMatchButton.getToggleState());

        updateReference();
    };
    refLevel.setTooltip ("The gain the reference plays with to match the output's short-term loudness");

    for (auto* button : std::initializer_list<juce::Component*>{ &refOpenButton, &refButton, &refMatchButton, &refLevel })
        button->setVisible (reference != nullptr);

    addAndMakeVisible (positionBar);

    for (auto* label : { &timeLabel, &status, &refLevel })
    {
        label->setColour (juce::Label::textColourId, text);
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }

    timeLabel.setFont (juce::FontOptions (13.0f, juce::Font::bold));
    timeLabel.setJustificationType (juce::Justification::centred);
    status.setFont (juce::FontOptions (12.0f));
    status.setJustificationType (juce::Justification::centredLeft);
    refLevel.setFont (juce::FontOptions (12.0f, juce::Font::bold));
    refLevel.setJustificationType (juce::Justification::centred);
    // Set again because addAndMakeVisible() in the loop above has just shown the label, even
    // without a reference.
    refLevel.setVisible (reference != nullptr);

    // Takes over the route's present source, so the buttons start out agreeing with it.
    setSource (routeToUse.getSource());

    // The player may already hold a file when the bar is created; its waveform then has to be
    // started here, as fileChecked() does not run for it.
    if (player.hasFile())
        overview.start (player.getFile());

    loopButton.setToggleState (player.isLooping(), juce::dontSendNotification);
    showFile();
    setTickedByOwner (false);
}

TransportBar::~TransportBar()
{
    stopTimer();
    // The look-and-feel is a member of this bar, so it is detached before the members are
    // destroyed.
    setLookAndFeel (nullptr);
}

// Switches what the processor hears and brings both buttons into line without triggering their
// handlers. Choosing the file does not start it playing. onSourceChanged is called even when the
// source is the same as before.
void TransportBar::setSource (Source source)
{
    // The file does not run on unheard while the processor hears the input.
    if (source == Source::input && player.isPlaying())
        player.setPlaying (false);

    route->setSource (source);
    fileButton.setToggleState (source == Source::file, juce::dontSendNotification);
    inputButton.setToggleState (source == Source::input, juce::dontSendNotification);

    if (onSourceChanged)
        onSourceChanged();
}

// Only starts the check: the player keeps its present file until fileChecked() receives a good
// result, so a refused file costs nothing that was open.
void TransportBar::openFile (const juce::File& file)
{
    showingProblem = false;
    status.setColour (juce::Label::textColourId, text);
    // The ellipsis is written as UTF-8 bytes, so the text is wrapped in CharPointer_UTF8; a plain
    // char literal is expected to be ASCII.
    status.setText (juce::String (juce::CharPointer_UTF8 ("Checking\xe2\x80\xa6 ")) + file.getFileName(), juce::dontSendNotification);

    opener.start (file, [this] (FilePlayer::Checked checked, const juce::String& problem)
                  { fileChecked (std::move (checked), problem); });
}

// Receives the opener's result. A null CHECKED means the file was refused and PROBLEM says why;
// the player is then left alone.
void TransportBar::fileChecked (FilePlayer::Checked checked, const juce::String& problem)
{
    if (checked == nullptr)
    {
        showProblem (problem);
        return;
    }

    player.open (std::move (checked));
    // CHECKED has been moved from by now, so the file is read back from the player.
    const auto file = player.getFile();
    crashReport::noteAction ("opened '" + file.getFileName() + "' (" + player.describe() + ")");

    if (settings != nullptr)
        settings->setValue (lastFolderKey, file.getParentDirectory().getFullPathName());

    overview.start (file);
    player.setLooping (loopButton.getToggleState());
    setSource (Source::file);
    showFile();

    if (onFileChanged)
        onFileChanged();
}

// The player whose sound the user is meant to hear. It follows the route's flag, not the REF
// button, and without a reference it is always the main player, also while INPUT is selected.
FilePlayer& TransportBar::heardPlayer()
{
    return reference != nullptr && route->isReferenceHeard() ? reference->getPlayer() : player;
}

void TransportBar::returnToStart()
{
    heardPlayer().seek (0.0);
    positionBar.repaint();
}

void TransportBar::toggleLoop()
{
    auto& heard = heardPlayer();
    heard.setLooping (!heard.isLooping());
    loopButton.setToggleState (heard.isLooping(), juce::dontSendNotification);
}

// Moves by SECONDS, negative for back, within the file: 5 s back from 3 s lands on 0, and 5 s on
// from 198 s in a 200 s file lands on 200.
void TransportBar::seekBy (double seconds)
{
    auto& heard = heardPlayer();

    if (!heard.hasFile())
        return;

    heard.seek (juce::jlimit (0.0, heard.getLengthInSeconds(), heard.getPositionInSeconds() + seconds));
    positionBar.repaint();
}

juce::File TransportBar::startingFolder() const
{
    // The folder a file was last opened from, else the user's music folder.
    if (settings != nullptr)
    {
        const juce::File remembered (settings->getValue (lastFolderKey));

        // A remembered folder that has since been deleted or unmounted fails this test, and the
        // music folder is used instead.
        if (remembered.isDirectory())
            return remembered;
    }

    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}

void TransportBar::chooseReference()
{
    if (reference == nullptr)
        return;

    const auto folder = startingFolder();

    referenceChooser = std::make_unique<FileDialog> ("Open a reference track", folder, audioFilePatterns(), FileDialog::Mode::open);
    // The callback holds a SafePointer because the answer may come after the bar is gone. An empty
    // File means nothing was chosen.
    referenceChooser->launch ([safe = juce::Component::SafePointer<TransportBar> (this)] (const juce::File& chosen)
                              {
                                  if (safe != nullptr && chosen != juce::File())
                                      safe->openReference (chosen); });
}

// Opens the reference within this call, unlike openFile(), and returns whether it worked. It does
// not switch to hearing the reference; that is left to setReferenceHeard().
bool TransportBar::openReference (const juce::File& file)
{
    if (reference == nullptr)
        return false;

    const auto problem = reference->open (file);

    if (problem.isNotEmpty())
    {
        // Makes clear which track failed: "Cannot open a.wav" becomes "Cannot open the reference
        // a.wav". A message without that opening passes unchanged.
        showProblem (problem.replaceFirstOccurrenceOf ("Cannot open ", "Cannot open the reference "));
        return false;
    }

    // The reference may go on playing only if it is what is heard and was playing; otherwise it is
    // paused, so it does not run on unheard. Comparing addresses works because the reference holds
    // its player by value.
    if (!heardPlayer().isPlaying() || &heardPlayer() != &reference->getPlayer())
        reference->getPlayer().setPlaying (false);

    showFile();
    updateReference();
    return true;
}

// Switches between the processed signal and the reference. A request for a reference that has no
// file counts as false, and the button is set to the outcome at the end, which undoes a refused
// click. If the route already stands as asked, the handover is skipped and just the display is
// refreshed.
void TransportBar::setReferenceHeard (bool heard)
{
    if (heard && (reference == nullptr || !reference->hasFile()))
        heard = false;

    if (reference != nullptr && heard != route->isReferenceHeard())
    {
        // What comes in takes over playing or pausing from what goes out;
        // each keeps its own place.
        auto& from = heardPlayer();
        // Both players are settled before the route changes, because heardPlayer() reads the flag
        // set below.
        auto& to = heard ? reference->getPlayer() : player;
        const bool playing = from.isPlaying();

        // Going back to the processed signal while INPUT is selected must not start the file,
        // since the processor would not hear it.
        if (&to != &player || route->getSource() == Source::file)
            to.setPlaying (playing && to.hasFile());

        // The gain goes in before the switch, so the reference does not come in at an outdated
        // level.
        route->setReferenceGain (reference->getGain());
        route->setReferenceHeard (heard);
    }

    refButton.setToggleState (heard, juce::dontSendNotification);
    showFile();
}

// Runs on each tick, after a reference is opened and when MATCH LEVEL is clicked. Another kind of
// processor has no such meters to read, so the offset is not fed then, but gain, label and button
// are still updated.
void TransportBar::updateReference()
{
    if (reference == nullptr)
        return;

    // The offset follows the output's short-term loudness while the
    // processed signal is heard (the reference's own sound would feed
    // nothing back), and holds while the reference is.
    if (!route->isReferenceHeard() && route->isCrossfadeOver())
        if (auto* quelara = dynamic_cast<QuelaraProcessor*> (&route->getProcessor()))
            reference->followOutput (quelara->getMeters().outLoudness.load());

    // Outside the condition above, since the gain can change while the offset holds, for example
    // when matching is switched off. It is 1 until an offset is known.
    route->setReferenceGain (reference->getGain());
    refLevel.setText (reference->describeOffset(), juce::dontSendNotification);
    refButton.setEnabled (reference->hasFile());
}

// Exports the main file even while the reference is heard; does nothing without a file or a
// handler.
void TransportBar::exportOpenFile()
{
    if (onExport && player.hasFile())
        onExport (player.getFile());
}

// Decides in order: a heard reference is toggled by itself; without a main file, play opens the
// file dialog; starting needs an audio output; otherwise the main file is toggled.
void TransportBar::togglePlay()
{
    if (reference != nullptr && route->isReferenceHeard())
    {
        auto& heard = reference->getPlayer();
        heard.setPlaying (!heard.isPlaying());
        updateButtons();
        return;
    }

    if (!player.hasFile())
    {
        chooseFile();
        return;
    }

    // Tested only when about to start, so pausing still works after the output has gone. Without a
    // hasAudioOutput callback the test is skipped. The message concerns the device, so it does not
    // name the open file.
    if (!player.isPlaying() && hasAudioOutput && !hasAudioOutput())
    {
        showProblem (noAudioOutputMessage, false);
        return;
    }

    // Playing the file implies hearing it, so the source changes before playback starts.
    if (route->getSource() != Source::file && !player.isPlaying())
        setSource (Source::file);

    player.setPlaying (!player.isPlaying());

    // Clears only the message about the missing output; another problem, such as a file that
    // failed to open, stays readable.
    if (showingProblem && status.getText() == noAudioOutputMessage)
        showFile();

    updateButtons();
}

void TransportBar::chooseFile()
{
    const auto folder = startingFolder();

    chooser = std::make_unique<FileDialog> ("Open an audio file", folder, audioFilePatterns(), FileDialog::Mode::open);
    chooser->launch ([safe = juce::Component::SafePointer<TransportBar> (this)] (const juce::File& chosen)
                     {
                         if (safe != nullptr && chosen != juce::File())
                             safe->openFile (chosen); });
}

// Shows MESSAGE in amber until showFile() or openFile() replaces it; ticks leave the line alone.
void TransportBar::showProblem (const juce::String& message, bool namesOpenFile)
{
    // The file that stays open is named after the problem, so that the line
    // never hides what is playing.
    showingProblem = true;
    status.setColour (juce::Label::textColourId, amber);
    // With a.wav open, a failure for b.wav reads "Cannot open b.wav  |  still open: a.wav".
    status.setText (namesOpenFile && player.hasFile() ? message + "  |  still open: " + player.getFile().getFileName() : message,
                    juce::dontSendNotification);
}

// Drops any problem shown and points both the status line and the position bar at the heard track,
// so the two cannot disagree.
void TransportBar::showFile()
{
    showingProblem = false;
    status.setColour (juce::Label::textColourId, text);

    if (reference != nullptr && route->isReferenceHeard())
        status.setText ("Reference: " + reference->getPlayer().getFile().getFileName() + "   " + reference->getPlayer().describe(), juce::dontSendNotification);
    else if (player.hasFile())
        status.setText (player.getFile().getFileName() + "   " + player.describe(), juce::dontSendNotification);
    else
        status.setText ("No file open: OPEN one, drop one on the window, or play the audio input (INPUT)", juce::dontSendNotification);

    if (reference != nullptr && route->isReferenceHeard())
        positionBar.show (reference->getPlayer(), reference->getOverview());
    else
        positionBar.show (player, overview);

    updateButtons();
}

// Reads everything afresh from the players, so changes made elsewhere, such as playback ending,
// appear at the next tick. Start, loop, play and time follow the heard player; EXPORT and FILE
// depend on the main file alone.
void TransportBar::updateButtons()
{
    auto& heard = heardPlayer();
    const bool hasFile = heard.hasFile();
    playButton.setButtonText (heard.isPlaying() ? "PAUSE" : "PLAY");
    loopButton.setToggleState (heard.isLooping(), juce::dontSendNotification);
    startButton.setEnabled (hasFile);
    exportButton.setEnabled (player.hasFile());
    fileButton.setEnabled (player.hasFile());

    const auto time = hasFile ? formatTime (heard.getPositionInSeconds()) + " / " + formatTime (heard.getLengthInSeconds())
                              : juce::String ("--:--.- / --:--.-");
    timeLabel.setText (time, juce::dontSendNotification);
}

juce::String TransportBar::formatTime (double seconds)
{
    // Rounds down so the clock does not run ahead; the tiny addition absorbs floating-point error,
    // so 2.99999999 s shows as 00:03.0. For 83.47 s there are 834 tenths: 1 minute and 234 left
    // over, giving 01:23.4. Negative times count as 0, and 100 minutes or more simply take a third
    // digit.
    const auto tenths = (juce::int64) std::floor (juce::jmax (0.0, seconds) * 10.0 + 1.0e-6);
    const auto minutes = tenths / 600;
    const auto rest = tenths % 600;
    return juce::String (minutes).paddedLeft ('0', 2) + ":" + juce::String (rest / 10).paddedLeft ('0', 2) + "." + juce::String (rest % 10);
}

// Chooses who drives tick(): the owner, which must then call it regularly, or this bar's own timer
// at 30 Hz. Stopping the timer avoids ticking twice.
void TransportBar::setTickedByOwner (bool ownerTicks)
{
    if (ownerTicks)
        stopTimer();
    else
        startTimerHz (30);
}

void TransportBar::timerCallback()
{
    tick();
}

// The main player's failure is handled first, so if both players fail in the same tick the
// reference's message is the one left showing.
void TransportBar::tick()
{
    const auto failure = player.takeFailure();

    if (failure.isNotEmpty())
        showProblem (failure);

    if (reference != nullptr)
        if (const auto referenceFailure = reference->getPlayer().takeFailure(); referenceFailure.isNotEmpty())
            showProblem ("Reference: " + referenceFailure);

    updateReference();
    updateButtons();
    positionBar.refresh();
}

void TransportBar::paint (juce::Graphics& g)
{
    // The constructor declares the bar opaque, so its whole area must be filled here.
    g.fillAll (background);
    g.setColour (muted.withAlpha ((juce::uint8) 0x60));
    g.fillRect (0, 0, getWidth(), 1);
}

void TransportBar::resized()
{
    auto area = getLocalBounds().reduced (8, 5);
    area.removeFromTop (1);

    // The lower line: the status, and on the right the reference track,
    // clear of the window's resize grip in the corner.
    auto lower = area.removeFromBottom (24).withTrimmedRight (24);
    area.removeFromBottom (4);

    if (reference != nullptr)
    {
        lower.removeFromBottom (2);
        refMatchButton.setBounds (lower.removeFromRight (100));
        lower.removeFromRight (6);
        refLevel.setBounds (lower.removeFromRight (110));
        lower.removeFromRight (6);
        refButton.setBounds (lower.removeFromRight (52));
        lower.removeFromRight (6);
        refOpenButton.setBounds (lower.removeFromRight (64));
        lower.removeFromRight (12);
    }

    // The status takes what the reference controls leave: at a bar width of 1000 that is 604
    // pixels with them and 960 without.
    status.setBounds (lower);

    const auto place = [&area] (juce::Component& component, int width)
    {
        component.setBounds (area.removeFromLeft (width));
        area.removeFromLeft (6);
    };

    place (openButton, 64);
    place (startButton, 36);
    place (playButton, 70);
    place (loopButton, 58);

    auto right = area.removeFromRight (96);
    exportButton.setBounds (right);
    area.removeFromRight (10);
    inputButton.setBounds (area.removeFromRight (62));
    area.removeFromRight (2);
    fileButton.setBounds (area.removeFromRight (54));
    area.removeFromRight (10);
    timeLabel.setBounds (area.removeFromRight (150));
    area.removeFromRight (6);
    // The position bar is placed last and is the one part of this row that stretches. The others
    // and their gaps take 642 pixels and the margins 16, so a bar 1000 wide leaves it 342.
    positionBar.setBounds (area);
}
} // namespace qapp
