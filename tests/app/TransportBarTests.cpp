// The application's transport bar and export form, driven directly: opening
// files (and refusing ones that cannot be played without losing the open
// one), the source switch, the time format, the waveform on screen, and what
// the export form asks the render for.

#include <gtest/gtest.h>

#include "app/AudioRoute.h"
#include "app/ExportDialog.h"
#include "app/FilePlayer.h"
#include "app/TransportBar.h"
#include "LoudnessPlot.h"
#include "core/QuelaraProcessor.h"
#include "support/MessagePump.h"
#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
juce::File testFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelara-transport-tests");
    folder.createDirectory();
    return folder;
}

/** A WAV of CHANNELS channels: LENGTH samples of silence, then LENGTH of a loud square. */
juce::File writeWav (const juce::String& name, int channels, int length)
{
    const auto file = testFolder().getChildFile (name);
    file.deleteFile();
    juce::AudioBuffer<float> audio (channels, 2 * length);
    audio.clear();

    for (int ch = 0; ch < channels; ++ch)
        for (int i = length; i < 2 * length; ++i)
            audio.setSample (ch, i, (i / 40) % 2 == 0 ? 0.8f : -0.8f);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, (unsigned int) channels, 24, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());

    return file;
}

template <typename ButtonType>
ButtonType* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<ButtonType*> (child))
            if (button->getButtonText() == text)
                return button;

    return nullptr;
}

juce::ComboBox* findComboWithItem (juce::Component& parent, const juce::String& itemText)
{
    for (auto* child : parent.getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            for (int i = 0; i < box->getNumItems(); ++i)
                if (box->getItemText (i) == itemText)
                    return box;

    return nullptr;
}

struct Transport : public ::testing::Test
{
    void SetUp() override
    {
        processor = qtest::makeProcessor();
        route = std::make_unique<qapp::AudioRoute> (*processor, player);
        bar = std::make_unique<qapp::TransportBar> (player, *route, &settings);
        bar->setSize (1180, qapp::TransportBar::preferredHeight);
    }

    void TearDown() override
    {
        bar = nullptr;
        route = nullptr;
    }

    /** Opens a file in the bar and waits for its check (on another thread). */
    void open (const juce::File& file)
    {
        bar->openFile (file);
        EXPECT_TRUE (qtest::pumpUntil ([this]
                                       { return !bar->isCheckingFile(); },
                                       30000))
            << file.getFullPathName();
    }

    std::unique_ptr<QuelaraProcessor> processor;
    qapp::FilePlayer player;
    std::unique_ptr<qapp::AudioRoute> route;
    juce::PropertySet settings;
    std::unique_ptr<qapp::TransportBar> bar;
};
} // namespace

TEST_F (Transport, AFileThatCannotBePlayedShowsWhyAndKeepsTheOpenOne)
{
    const auto good = writeWav ("Good Mix.wav", 2, 4800);
    ASSERT_TRUE (good.existsAsFile());

    open (good);
    EXPECT_FALSE (bar->isShowingProblem());
    EXPECT_EQ (player.getFile(), good);
    EXPECT_TRUE (bar->getStatusText().contains ("Good Mix.wav")) << bar->getStatusText();
    EXPECT_EQ (route->getSource(), qapp::Source::file);
    EXPECT_EQ (settings.getValue ("lastAudioFolder"), good.getParentDirectory().getFullPathName());

    const auto text = testFolder().getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all");
    // A FLAC file whose seek table points outside the stream: libFLAC's seek,
    // which a loop or a new play position calls, would search without end.
    const auto badSeekTable = testFolder().getChildFile ("bad seek table.flac");
    juce::MemoryBlock fuzzed;
    ASSERT_TRUE (juce::File (QUELARA_SOURCE_DIR).getChildFile ("fuzz/regressions/audio_headers/timeout-flac-seek-table-outside-the-stream").loadFileAsData (fuzzed));
    ASSERT_TRUE (badSeekTable.replaceWithData (static_cast<const char*> (fuzzed.getData()) + 1, fuzzed.getSize() - 1));

    const juce::File bad[] = { testFolder().getChildFile ("missing.wav"), text, writeWav ("three.wav", 3, 480), testFolder(), badSeekTable };

    for (const auto& file : bad)
    {
        open (file);
        EXPECT_TRUE (bar->isShowingProblem()) << file.getFullPathName();
        EXPECT_TRUE (bar->getStatusText().contains ("still open: Good Mix.wav")) << bar->getStatusText();
        EXPECT_EQ (player.getFile(), good) << "the open file stays after " << file.getFullPathName();
        EXPECT_EQ (settings.getValue ("lastAudioFolder"), good.getParentDirectory().getFullPathName());
    }

    // A good file again clears the message.
    open (good);
    EXPECT_FALSE (bar->isShowingProblem());
}

TEST_F (Transport, PlayingSwitchesToTheFileAndTheInputPausesIt)
{
    const auto good = writeWav ("Play Mix.wav", 2, 48000);
    open (good);

    auto* input = findButton<juce::ToggleButton> (*bar, "INPUT");
    auto* file = findButton<juce::ToggleButton> (*bar, "FILE");
    ASSERT_NE (input, nullptr);
    ASSERT_NE (file, nullptr);

    input->triggerClick();
    qtest::pumpMessages (50);
    EXPECT_EQ (route->getSource(), qapp::Source::input);

    // Play (the space bar) while the input is chosen: the file is what plays.
    bar->togglePlay();
    EXPECT_TRUE (player.isPlaying());
    EXPECT_EQ (route->getSource(), qapp::Source::file);
    EXPECT_TRUE (file->getToggleState());

    // Back to the input: the file does not run on unheard.
    input->triggerClick();
    qtest::pumpMessages (50);
    EXPECT_EQ (route->getSource(), qapp::Source::input);
    EXPECT_FALSE (player.isPlaying());

    bar->togglePlay();
    bar->togglePlay();
    EXPECT_FALSE (player.isPlaying());
}

TEST (TransportTime, MinutesSecondsAndTenths)
{
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = { { 0.0, "00:00.0" }, { -3.0, "00:00.0" }, { 0.05, "00:00.0" }, { 9.99, "00:09.9" }, { 59.96, "00:59.9" }, { 61.25, "01:01.2" }, { 600.0, "10:00.0" }, { 3725.4, "62:05.4" } };

    for (const auto& c : cases)
        EXPECT_EQ (qapp::TransportBar::formatTime (c.seconds), juce::String (c.text)) << c.seconds;
}

TEST_F (Transport, TheWaveformShowsWhereTheFileIsLoud)
{
    // First half silent, second half loud.
    const auto file = writeWav ("Half Loud.wav", 2, 48000);
    open (file);

    juce::Image shot;
    int left = 0, right = 0;

    // The overview is computed on a thread; the bar draws it once it is ready.
    for (int attempt = 0; attempt < 100 && right == 0; ++attempt)
    {
        qtest::pumpMessages (20);
        shot = bar->createComponentSnapshot (bar->getLocalBounds(), true, 1.0f);
        left = right = 0;

        // The position bar spans x 260..782; its waveform is cyan over the dark bar.
        for (int y = 8; y < 38; ++y)
        {
            for (int x = 270; x < 510; ++x)
            {
                const auto c = shot.getPixelAt (x, y);
                left += (c.getGreen() > 90 && c.getBlue() > 90 && c.getRed() < 60) ? 1 : 0;
            }

            for (int x = 530; x < 770; ++x)
            {
                const auto c = shot.getPixelAt (x, y);
                right += (c.getGreen() > 90 && c.getBlue() > 90 && c.getRed() < 60) ? 1 : 0;
            }
        }
    }

    EXPECT_GT (right, 240 * 15) << "the loud half fills most of its height";
    EXPECT_LT (left, 240 * 2) << "the silent half is a thin line at most";
}

TEST (ExportForm, SaysHowTheTargetWasReachedAndWhatWasWritten)
{
    // A loud mix and a low target: no push, and the trim comes down.
    const auto input = writeWav ("Loud Form Mix.wav", 2, 48000);
    const auto output = input.getSiblingFile ("Loud Form Mix-master.wav");
    output.deleteFile();
    qapp::ExportDialog dialog (
        input, []
        {
            juce::MemoryBlock state;
            QuelaraProcessor processor;
            processor.getStateInformation (state);
            return state; },
        nullptr);

    auto* target = findButton<juce::ToggleButton> (dialog, "Target loudness");
    ASSERT_NE (target, nullptr);
    target->setToggleState (true, juce::sendNotificationSync);
    dynamic_cast<juce::Slider*> (dialog.findChildWithID ("target"))->setValue (-24.0, juce::sendNotificationSync);
    dialog.startExport();
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return !dialog.isBusy() && dialog.getResultText().startsWith ("Written"); },
                                   60000))
        << dialog.getResultText();

    const auto text = dialog.getResultText();
    EXPECT_TRUE (text.contains (juce::String (juce::CharPointer_UTF8 ("Target reached with push 0.0 dB and trim \xe2\x88\x92")))) << text;
    EXPECT_TRUE (text.contains ("(WAV, 24-bit), dither tpdf")) << text;
    output.deleteFile();
}

TEST (ExportForm, ShowsTheLoudnessPlotAfterARender)
{
    // Silence, then a loud square: the master's curve is drawn only over the loud half.
    const auto input = writeWav ("Plot Form Mix.wav", 2, 4 * 48000);
    const auto output = input.getSiblingFile ("Plot Form Mix-master.wav");
    output.deleteFile();
    qapp::ExportDialog dialog (
        input, []
        {
            juce::MemoryBlock state;
            QuelaraProcessor processor;
            processor.getStateInformation (state);
            return state; },
        nullptr);

    EXPECT_FALSE (dialog.getPlot().isVisible());
    dialog.startExport();
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return !dialog.isBusy() && dialog.getResultText().startsWith ("Written"); },
                                   60000))
        << dialog.getResultText();

    auto& plot = dialog.getPlot();
    ASSERT_TRUE (plot.isVisible());
    EXPECT_EQ (dialog.getWidth(), qapp::ExportDialog::widthWithPlot);
    EXPECT_GT (plot.getWidth(), 900);
    EXPECT_GT (plot.getHeight(), 350);

    ASSERT_NE (plot.getHistory(), nullptr);
    const auto& history = *plot.getHistory();
    EXPECT_NEAR (history.seconds, 8.0, 1.0e-9);
    const auto image = plot.createComponentSnapshot (plot.getLocalBounds(), true, 1.0f);
    const auto layout = qrender::LoudnessPlot::layoutFor (history, plot.getLocalBounds().toFloat());
    const juce::Colour master (qrender::LoudnessPlot::masterColour);
    const auto integratedRow = layout.yOfLufs ((float) history.masterIntegrated);

    // The master's colour in one column, away from its integrated line.
    const auto masterPixelsAt = [&] (double seconds)
    {
        int count = 0;
        const int x = juce::roundToInt (layout.xOf (seconds));

        for (int y = (int) layout.loudness.getY(); y < (int) layout.loudness.getBottom(); ++y)
        {
            const auto c = image.getPixelAt (x, y);
            const bool isMaster = std::abs (c.getGreen() - master.getGreen()) < 40 && std::abs (c.getBlue() - master.getBlue()) < 40 && c.getRed() < 90;
            count += isMaster && std::abs ((float) y - integratedRow) > 4.0f ? 1 : 0;
        }

        return count;
    };

    // A second into the loud half the short-term loudness is still rising,
    // well below the master's integrated line (where the curve runs later).
    EXPECT_GT (masterPixelsAt (5.0), 0) << "the loud half has its curve";
    EXPECT_EQ (masterPixelsAt (2.0), 0) << "the silent half has none";
    output.deleteFile();
}

TEST (ExportForm, AsksTheRenderForWhatTheFormShows)
{
    const auto input = writeWav ("Form Mix.wav", 2, 4800);
    qapp::ExportDialog dialog (
        input, []
        { return juce::MemoryBlock ("state", 5); },
        nullptr);

    auto settings = dialog.getSettings();
    EXPECT_EQ (settings.input, input);
    EXPECT_EQ (settings.output, input.getSiblingFile ("Form Mix-master.wav"));
    EXPECT_EQ (settings.bits, qrender::BitDepth::int24);
    EXPECT_EQ (settings.dither, qrender::DitherMode::tpdf);
    EXPECT_FALSE (settings.sampleRate.has_value());
    EXPECT_FALSE (settings.targetLufs.has_value());

    auto* bits = findComboWithItem (dialog, "32-bit float");
    auto* dither = findComboWithItem (dialog, "Noise-shaped");
    auto* target = findButton<juce::ToggleButton> (dialog, "Target loudness");
    ASSERT_NE (bits, nullptr);
    ASSERT_NE (dither, nullptr);
    ASSERT_NE (target, nullptr);

    bits->setSelectedId (1, juce::sendNotificationSync);
    dither->setSelectedId (2, juce::sendNotificationSync);
    target->setToggleState (true, juce::sendNotificationSync);
    settings = dialog.getSettings();
    EXPECT_EQ (settings.bits, qrender::BitDepth::int16);
    EXPECT_EQ (settings.dither, qrender::DitherMode::shaped);
    ASSERT_TRUE (settings.targetLufs.has_value());
    EXPECT_DOUBLE_EQ (*settings.targetLufs, -14.0);

    // 32-bit float has no dither; FLAC holds integers only, so the form
    // falls back to 24-bit there.
    bits->setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FALSE (dither->isEnabled());
    EXPECT_EQ (dialog.getSettings().bits, qrender::BitDepth::float32);

    dialog.setOutputFile (input.getSiblingFile ("Form Mix-master.flac"));
    EXPECT_EQ (dialog.getSettings().bits, qrender::BitDepth::int24);
    EXPECT_FALSE (bits->isItemEnabled (3));
}
