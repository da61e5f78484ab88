// The reference track: loudness-matched to the processed output, switched
// with a crossfade that makes no click, each side keeping its own place,
// never processed and never in an export.

#include "PlayerTestSupport.h"

#include "app/AudioRoute.h"
#include "app/ExportJob.h"
#include "app/ReferenceTrack.h"
#include "app/TransportBar.h"
#include "core/QuelaraProcessor.h"
#include "support/MessagePump.h"
#include "support/TestSupport.h"

#include <ebur128.h>

#include <cmath>

using namespace playertest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Deterministic noise, low-passed a little, at a given RMS level. */
juce::AudioBuffer<float> steadyNoise (double seconds, float rms, juce::int64 seed)
{
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (seed);

    for (int ch = 0; ch < 2; ++ch)
    {
        float previous = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            previous = 0.7f * previous + 0.3f * (random.nextFloat() * 2.0f - 1.0f);
            audio.setSample (ch, i, previous);
        }
    }

    const float measured = audio.getRMSLevel (0, 0, length);
    audio.applyGain (rms / measured);
    return audio;
}

juce::AudioBuffer<float> sine (double seconds, double frequency, float amplitude)
{
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));

    return audio;
}

/** The application's audio path without a device: the processor behind the
    route, fed block by block as the audio thread does. */
struct Rig
{
    Rig()
    {
        processor = qtest::makeProcessor();
        route = std::make_unique<qapp::AudioRoute> (*processor, player);
        route->setReferencePlayer (&reference.getPlayer());
        route->setSource (qapp::Source::file);
        route->setPlayConfigDetails (2, 2, rate, blockSize);
        route->prepareToPlay (rate, blockSize);
    }

    ~Rig() { route->releaseResources(); }

    /** Runs SECONDS of blocks through the route; the output, recorded. */
    juce::AudioBuffer<float> run (double seconds)
    {
        const int length = (int) (seconds * rate);
        juce::AudioBuffer<float> out (2, length);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int position = 0; position < length; position += blockSize)
        {
            const int count = juce::jmin (blockSize, length - position);

            for (auto* p : { &player, &reference.getPlayer() })
            {
                if (p->hasFile() && p->isPlaying())
                {
                    EXPECT_TRUE (waitForReadAhead (*p, count));
                }
            }

            block.setSize (2, count, false, false, true);
            block.clear();
            route->processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, position, block, ch, 0, count);
        }

        return out;
    }

    /** What the transport's timer does: the offset follows the output. */
    void followOutput()
    {
        if (!route->isReferenceHeard() && route->isCrossfadeOver())
            reference.followOutput (processor->getMeters().outLoudness.load());

        route->setReferenceGain (reference.getGain());
    }

    std::unique_ptr<QuelaraProcessor> processor;
    qapp::FilePlayer player;
    qapp::ReferenceTrack reference;
    std::unique_ptr<qapp::AudioRoute> route;
};

double shortTermOfTheEnd (const juce::AudioBuffer<float>& audio)
{
    auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_S);
    const int start = audio.getNumSamples() - (int) (3.0 * rate);
    std::vector<float> frames;

    for (int i = start; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            frames.push_back (audio.getSample (ch, i));

    ebur128_add_frames_float (state, frames.data(), frames.size() / 2);
    double value = 0.0;
    ebur128_loudness_shortterm (state, &value);
    ebur128_destroy (&state);
    return value;
}

class Reference : public PlayerTest
{
};
} // namespace

TEST_F (Reference, PlaysAtTheOutputsShortTermLoudness)
{
    Rig rig;
    open (rig.player, write ("mix.wav", steadyNoise (12.0, 0.1f, 1), rate));
    const auto referenceFile = write ("reference.wav", steadyNoise (12.0, 0.02f, 2), rate);
    ASSERT_TRUE (rig.reference.open (referenceFile).isEmpty());
    ASSERT_TRUE (waitFor ([&]
                          { return rig.reference.getIntegratedLoudness().has_value(); }));
    EXPECT_EQ (rig.reference.describeOffset(), "REF --") << "nothing to match yet";

    // The processed mix for five seconds: the meters' short-term loudness settles.
    rig.player.setPlaying (true);

    for (int i = 0; i < 10; ++i)
    {
        rig.run (0.5);
        rig.followOutput();
    }

    const double output = rig.processor->getMeters().outLoudness.load();
    ASSERT_GT (output, -40.0);
    const auto offset = rig.reference.getOffsetDb();
    ASSERT_TRUE (offset.has_value());
    EXPECT_NEAR (*offset, output - *rig.reference.getIntegratedLoudness(), 1.0e-9);
    EXPECT_GT (*offset, 6.0) << "the reference is the quieter one";
    EXPECT_TRUE (rig.reference.describeOffset().startsWith ("REF +")) << rig.reference.describeOffset();

    // The reference, heard for five seconds: as loud as the output was.
    rig.reference.getPlayer().setPlaying (true);
    rig.route->setReferenceHeard (true);

    for (int i = 0; i < 4; ++i)
    {
        rig.run (0.5);
        rig.followOutput();
    }

    auto heard = rig.run (3.0);
    EXPECT_NEAR (shortTermOfTheEnd (heard), output, 0.2);
    EXPECT_NEAR (*rig.reference.getOffsetDb(), *offset, 1.0e-9) << "the offset holds while the reference is heard";

    // Unmatched: the reference at its own level.
    rig.reference.setMatched (false);
    rig.followOutput();
    EXPECT_EQ (rig.reference.describeOffset(), "REF unmatched");
    heard = rig.run (3.5);
    EXPECT_NEAR (shortTermOfTheEnd (heard), *rig.reference.getIntegratedLoudness(), 0.2);
}

TEST_F (Reference, SwitchingIsClickFreeAndEachSideKeepsItsPlace)
{
    Rig rig;
    // Bypassed without matching, so that the processed side is the file as it is.
    qtest::setParam (*rig.processor, "bypass", 1.0f);
    qtest::setParam (*rig.processor, "match", 0.0f);
    const float amplitude = 0.5f;
    open (rig.player, write ("mix.wav", sine (8.0, 441.0, amplitude), rate));
    ASSERT_TRUE (rig.reference.open (write ("reference.wav", sine (8.0, 997.0, amplitude), rate)).isEmpty());
    rig.reference.setMatched (false);
    rig.route->setReferenceGain (1.0f);

    rig.player.setPlaying (true);
    rig.reference.getPlayer().setPlaying (true);
    rig.run (0.5);
    const double fileBefore = rig.player.getPositionInSeconds();
    const double referenceBefore = rig.reference.getPlayer().getPositionInSeconds();
    EXPECT_EQ (referenceBefore, 0.0) << "not read while not heard";

    // The largest step either sine makes by itself, times the largest sum of
    // the two equal-power gains (cos + sin reaches the square root of two
    // halfway), and what the gains' own change of (pi / 2) / N per sample of
    // an N-sample fade adds on both. A cut without a fade jumps by up to the
    // two amplitudes together.
    const double fadeSamples = qapp::AudioRoute::crossfadeSeconds * rate;
    const double ownStep = 1.01 * amplitude * 2.0 * juce::MathConstants<double>::pi * 997.0 / rate;
    const double bound = std::sqrt (2.0) * ownStep + juce::MathConstants<double>::halfPi / fadeSamples * 2.0 * amplitude;

    for (const bool toReference : { true, false, true })
    {
        SCOPED_TRACE (toReference ? "to the reference" : "to the processed file");
        rig.route->setReferenceHeard (toReference);
        const auto out = rig.run (0.2);
        double largest = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 1; i < out.getNumSamples(); ++i)
                largest = std::max (largest, (double) std::abs (out.getSample (ch, i) - out.getSample (ch, i - 1)));

        EXPECT_LT (largest, bound);
        EXPECT_TRUE (rig.route->isCrossfadeOver());

        // After the fade, only what is heard comes out: a sine of its frequency.
        const auto& expected = toReference ? 997.0 : 441.0;
        int crossings = 0;

        for (int i = out.getNumSamples() - 4800 + 1; i < out.getNumSamples(); ++i)
            crossings += (out.getSample (0, i - 1) < 0.0f) != (out.getSample (0, i) < 0.0f) ? 1 : 0;

        EXPECT_NEAR (crossings / 2.0 / 0.1, expected, 15.0);
    }

    // Each moved on only while it was heard, and through the fades (whole
    // blocks of them): the file for one stretch and two fades, the reference
    // for two stretches and one fade.
    const double fade = std::ceil (qapp::AudioRoute::crossfadeSeconds * rate / blockSize) * blockSize / rate;
    EXPECT_NEAR (rig.player.getPositionInSeconds() - fileBefore, 0.2 + 2 * fade, 0.011);
    EXPECT_NEAR (rig.reference.getPlayer().getPositionInSeconds() - referenceBefore, 0.4 + fade, 0.011);
}

TEST_F (Reference, NeverReachesTheExport)
{
    const auto mix = write ("mix.wav", steadyNoise (2.0, 0.1f, 3), rate, 24);
    Rig rig;
    open (rig.player, mix);

    const auto exportWith = [&] (const juce::String& name)
    {
        qapp::ExportSettings settings;
        settings.input = mix;
        settings.output = work.getChildFile (name);
        settings.bits = qrender::BitDepth::int24;
        rig.processor->getStateInformation (settings.state);
        qapp::ExportJob job (settings);
        job.start();
        EXPECT_TRUE (qtest::pumpUntil ([&]
                                       { return job.isFinished(); },
                                       60000));
        EXPECT_TRUE (job.getResult().written) << job.getResult().failure;
        juce::MemoryBlock bytes;
        settings.output.loadFileAsData (bytes);
        return bytes;
    };

    const auto without = exportWith ("without.wav");

    // A reference open, matched, heard and playing.
    ASSERT_TRUE (rig.reference.open (write ("reference.wav", steadyNoise (2.0, 0.3f, 4), rate)).isEmpty());
    rig.reference.getPlayer().setPlaying (true);
    rig.route->setReferenceHeard (true);
    rig.run (0.5);

    const auto with = exportWith ("with.wav");
    EXPECT_GT (without.getSize(), (size_t) 100000);
    EXPECT_TRUE (with == without) << "the export is the same, byte for byte";
}

TEST_F (Reference, TheTransportActsOnWhatIsHeard)
{
    Rig rig;
    qapp::TransportBar bar (rig.player, *rig.route, nullptr, &rig.reference);
    bar.setSize (1180, qapp::TransportBar::preferredHeight);
    bar.openFile (write ("mix.wav", steadyNoise (4.0, 0.1f, 5), rate));
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return !bar.isCheckingFile(); }));
    ASSERT_TRUE (rig.player.hasFile());
    EXPECT_FALSE (bar.openReference (work.getChildFile ("missing.mp3")));
    EXPECT_TRUE (bar.getStatusText().contains ("reference")) << bar.getStatusText();
    ASSERT_TRUE (bar.openReference (write ("reference.wav", steadyNoise (4.0, 0.1f, 6), rate)));

    bar.togglePlay();
    EXPECT_TRUE (rig.player.isPlaying());

    // REF: the reference takes over playing; the file keeps its place.
    bar.setReferenceHeard (true);
    EXPECT_TRUE (rig.route->isReferenceHeard());
    EXPECT_TRUE (rig.reference.getPlayer().isPlaying());
    EXPECT_TRUE (bar.getStatusText().startsWith ("Reference: reference.wav")) << bar.getStatusText();

    // Space, LOOP, the start and the arrows act on the reference.
    bar.toggleLoop();
    EXPECT_TRUE (rig.reference.getPlayer().isLooping());
    EXPECT_FALSE (rig.player.isLooping());
    bar.seekBy (2.0);
    EXPECT_NEAR (rig.reference.getPlayer().getPositionInSeconds(), 2.0, 1.0e-6);
    EXPECT_EQ (rig.player.getPositionInSeconds(), 0.0);
    bar.togglePlay();
    EXPECT_FALSE (rig.reference.getPlayer().isPlaying());

    // Back: the file takes over pausing.
    bar.setReferenceHeard (false);
    EXPECT_FALSE (rig.route->isReferenceHeard());
    EXPECT_FALSE (rig.player.isPlaying());
    EXPECT_TRUE (bar.getStatusText().startsWith ("mix.wav")) << bar.getStatusText();
}

TEST_F (Reference, AnMp3ReferenceIsMeasuredAndPlays)
{
    const juce::File lame ("/usr/bin/lame");

    if (!lame.existsAsFile())
        GTEST_SKIP() << "LAME is not installed (scripts/setup installs it)";

    const auto wav = write ("reference.wav", steadyNoise (4.0, 0.05f, 7), rate, 16);
    const auto mp3 = work.getChildFile ("reference.mp3");
    juce::ChildProcess encoder;
    ASSERT_TRUE (encoder.start (juce::StringArray{ lame.getFullPathName(), "--quiet", "-b", "256", wav.getFullPathName(), mp3.getFullPathName() }));
    ASSERT_TRUE (encoder.waitForProcessToFinish (60000));

    qapp::ReferenceTrack reference;
    ASSERT_TRUE (reference.open (mp3).isEmpty());
    EXPECT_EQ (reference.getPlayer().describe(), "MP3, 48 kHz, stereo");
    ASSERT_TRUE (waitFor ([&]
                          { return reference.getIntegratedLoudness().has_value(); }));

    // What the decoded MP3 measures, and close to the WAV it was made from
    // (the encoder's low-pass takes a little of the noise's top).
    EXPECT_NEAR (*reference.getIntegratedLoudness(), rendertest::integratedLoudness (rendertest::readAudio (mp3).audio, rate), 0.01);
    EXPECT_NEAR (*reference.getIntegratedLoudness(), rendertest::integratedLoudness (rendertest::readAudio (wav).audio, rate), 0.3);

    reference.getPlayer().prepare (rate, blockSize);
    reference.getPlayer().setPlaying (true);
    const auto played = take (reference.getPlayer(), (int) rate, blockSize);
    EXPECT_GT (played.getRMSLevel (0, (int) (0.1 * rate), (int) (0.8 * rate)), 0.03f);
}
