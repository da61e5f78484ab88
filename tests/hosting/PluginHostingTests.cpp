// Loads the built VST3 and LV2 bundles through the framework's own plug-in
// hosting and drives them the way a host would.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/MessagePump.h"
#include "support/TestSupport.h"

#include <cmath>

namespace
{
using qtest::pumpMessages;

const char* const lv2Uri = "https://ostrel.audio/plugins/quelara";

juce::File buildFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("QUELARA_BUILD_DIR", {});

    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);

    // Run by hand: the test program lives in <build>/tests.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

juce::File artefact (const juce::String& relativePath)
{
    return buildFolder().getChildFile ("Quelara_artefacts/Release").getChildFile (relativePath);
}

const juce::StringArray& expectedParameterNames()
{
    static const juce::StringArray names{
        "Bands", "Split Low", "Split High", "Stereo Mode", "Detector HPF", "Input",
        "LOW Threshold", "LOW Ratio", "LOW Attack", "LOW Release", "LOW Knee", "LOW Makeup", "LOW Mode", "LOW Focus", "LOW Solo", "LOW Bypass",
        "MID Threshold", "MID Ratio", "MID Attack", "MID Release", "MID Knee", "MID Makeup", "MID Mode", "MID Focus", "MID Solo", "MID Bypass",
        "HIGH Threshold", "HIGH Ratio", "HIGH Attack", "HIGH Release", "HIGH Knee", "HIGH Makeup", "HIGH Mode", "HIGH Focus", "HIGH Solo", "HIGH Bypass",
        "Color Drive", "Color Character", "Drive on GR", "Limiter", "Limiter Push", "Ceiling", "Limiter Release", "Soft Clip", "Mix", "Output Trim",
        "Oversampling", "Bypass", "Gain-Matched Bypass"
    };
    return names;
}

const juce::StringArray& expectedParameterIds()
{
    static const juce::StringArray ids{
        "bands", "x1", "x2", "stereo", "scHpf", "inGain",
        "loThr", "loRatio", "loAtt", "loRel", "loKnee", "loMakeup", "loMode", "loFocus", "loSolo", "loByp",
        "midThr", "midRatio", "midAtt", "midRel", "midKnee", "midMakeup", "midMode", "midFocus", "midSolo", "midByp",
        "hiThr", "hiRatio", "hiAtt", "hiRel", "hiKnee", "hiMakeup", "hiMode", "hiFocus", "hiSolo", "hiByp",
        "drive", "character", "driveGr", "limOn", "push", "ceiling", "limRel", "softClip", "mix", "outGain",
        "os", "bypass", "match"
    };
    return ids;
}

/** The identifier a host sees for one of the plug-in's parameters: VST3 carries
    a 31-bit hash of the ID string, LV2 a parameter URI under the plug-in's URI. */
juce::String hostedIdFor (const juce::String& id, bool isVst3)
{
    if (isVst3)
        return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);

    return "des:" + juce::String (lv2Uri) + ":" + id;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

struct FormatCase
{
    const char* label;
    bool isVst3;
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.label; }

class HostedPlugin : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        if (GetParam().isVst3)
        {
            auto* format = new juce::VST3PluginFormat();
            manager.addFormat (format);
            const auto bundle = artefact ("VST3/QUELARA.vst3");
            ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
            format->findAllTypesForFile (descriptions, bundle.getFullPathName());
        }
        else
        {
            auto* format = new juce::LV2PluginFormat();
            manager.addFormat (format);
            const auto bundle = artefact ("LV2/QUELARA.lv2");
            ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
            const auto found = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
            ASSERT_TRUE (found.contains (lv2Uri)) << found.joinIntoString (", ");
            format->findAllTypesForFile (descriptions, lv2Uri);
        }

        ASSERT_EQ (descriptions.size(), 1);
        juce::String error;
        instance = manager.createPluginInstance (*descriptions[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();

        instance.reset();
        pumpMessages (50);
    }

    /** Runs blocks of a stereo sine through the plug-in and returns the output RMS of the second half. */
    double processSine (int numBlocks, std::vector<float>* allOutput = nullptr)
    {
        const int blockSize = 512;
        const auto channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        double sumSquares = 0.0;
        int64_t counted = 0;

        for (int block = 0; block < numBlocks; ++block)
        {
            buffer.clear();

            for (int ch = 0; ch < juce::jmin (2, channels); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) (phase + i) / 48000.0));

            phase += blockSize;
            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < instance->getTotalNumOutputChannels(); ++ch)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = buffer.getSample (ch, i);

                    if (allOutput != nullptr)
                        allOutput->push_back (sample);

                    if (block >= numBlocks / 2)
                    {
                        sumSquares += (double) sample * sample;
                        ++counted;
                    }
                }
            }
        }

        return counted > 0 ? std::sqrt (sumSquares / (double) counted) : 0.0;
    }

    juce::AudioPluginFormatManager manager;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int64_t phase = 0;
};

TEST_P (HostedPlugin, DescribesAStereoEffect)
{
    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "QUELARA");
    EXPECT_EQ (description.manufacturerName, "Ostrel Audio");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
    EXPECT_EQ (instance->getName(), "QUELARA");
}

TEST_P (HostedPlugin, ExposesTheFortyNineParameters)
{
    const auto isVst3 = GetParam().isVst3;
    const auto numHosted = instance->getParameters().size();
    std::vector<bool> ours ((size_t) numHosted, false);

    for (int i = 0; i < 49; ++i)
    {
        const auto wanted = hostedIdFor (expectedParameterIds()[i], isVst3);
        int found = -1;

        for (int k = 0; k < numHosted; ++k)
        {
            if (instance->getHostedParameter (k)->getParameterID() == wanted)
            {
                EXPECT_EQ (found, -1) << expectedParameterIds()[i] << " appears twice";
                found = k;
            }
        }

        ASSERT_GE (found, 0) << expectedParameterIds()[i] << " (" << wanted << ") is missing";
        ours[(size_t) found] = true;
        EXPECT_EQ (instance->getHostedParameter (found)->getName (1024), expectedParameterNames()[i]) << expectedParameterIds()[i];

        // VST3 keeps the processor's index order (LV2 hosts order by URI).
        if (isVst3)
        {
            EXPECT_EQ (found, i) << expectedParameterIds()[i];
        }
    }

    // Anything else is a control the plug-in wrapper adds for the host
    // itself: for VST3 a program selector; for LV2 the lv2:enabled port,
    // which this host shows as its bypass switch.
    for (int k = 0; k < numHosted; ++k)
    {
        if (ours[(size_t) k])
            continue;

        auto* extra = instance->getHostedParameter (k);

        if (isVst3)
            EXPECT_EQ (extra->getName (1024), "Program") << "unexpected extra parameter";
        else
            EXPECT_EQ (extra, instance->getBypassParameter()) << "unexpected extra parameter " << extra->getName (1024);
    }

    EXPECT_EQ (numHosted, 50);
}

//==============================================================================
// The host's bypass switch is QUELARA's own BYPASS: for VST3 the `bypass`
// parameter itself, the only "Bypass" in the list; for LV2 the lv2:enabled
// port, which switches `bypass`.

/** The plug-in's own `bypass` as the host sees it. */
juce::AudioProcessorParameter* hostedBypassOf (juce::AudioPluginInstance& plugin, bool isVst3)
{
    const auto wanted = hostedIdFor ("bypass", isVst3);

    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (parameter))
            if (hosted->getParameterID() == wanted)
                return parameter;

    return nullptr;
}

TEST_P (HostedPlugin, HostBypassIsQuelarasBypassParameter)
{
    const auto isVst3 = GetParam().isVst3;
    auto* hostBypass = instance->getBypassParameter();
    auto* bypass = hostedBypassOf (*instance, isVst3);
    ASSERT_NE (hostBypass, nullptr);
    ASSERT_NE (bypass, nullptr);

    juce::Array<juce::AudioProcessorParameter*> namedBypass;

    for (auto* parameter : instance->getParameters())
        if (parameter->getName (1024) == "Bypass" && parameter != hostBypass)
            namedBypass.add (parameter);

    if (isVst3)
    {
        EXPECT_EQ (hostBypass, bypass) << "the host's bypass is the plug-in's own parameter";
        EXPECT_TRUE (namedBypass.isEmpty()) << "one Bypass in the parameter list";
    }
    else
    {
        EXPECT_EQ (namedBypass, juce::Array<juce::AudioProcessorParameter*> (bypass)) << "besides the host's switch, one Bypass: QUELARA's";
    }

    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);
    processSine (2);
    const auto exchange = [this]
    {
        processSine (2);
        pumpMessages (5);
    };

    for (const float value : { 1.0f, 0.0f, 1.0f, 0.0f })
    {
        hostBypass->setValueNotifyingHost (value);
        exchange();
        EXPECT_EQ (bypass->getValue(), value) << "after the host set its bypass to " << value;
    }

    // For LV2 the host's switch stays the host's: the editor's BYPASS
    // (the plug-in's own parameter) works while the host has it enabled.
    bypass->setValueNotifyingHost (1.0f);
    exchange();
    EXPECT_EQ (bypass->getValue(), 1.0f);
    EXPECT_EQ (hostBypass->getValue(), isVst3 ? 1.0f : 0.0f);
    bypass->setValueNotifyingHost (0.0f);
    exchange();
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

/** Programme-like stereo input for one block: a chord, a low thump and
    noise, loud enough for the compressors and the limiter to work. */
void fillProgramme (juce::AudioBuffer<float>& buffer, int64_t start, juce::Random& random)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = (double) (start + i) / 48000.0;
        const double beat = std::fmod (t, 0.5);
        const double tone = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 3300.0 * t) + 0.5 * std::exp (-beat * 16.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * beat);

        for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
            buffer.setSample (ch, i, (float) (tone * (ch == 0 ? 1.0 : 0.8)) + 0.05f * (random.nextFloat() * 2.0f - 1.0f));
    }
}

// Two instances of the bundle hear the same programme and are bypassed at
// the same block, one by the host's switch, one by its BYPASS parameter (as
// the editor sets it): the outputs are the same, sample for sample, and the
// same as this build's processor gives with its BYPASS switched there.
TEST_P (HostedPlugin, HostBypassSoundsLikeTheEditorsBypass)
{
    const auto isVst3 = GetParam().isVst3;
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> viaParameter = manager.createPluginInstance (*descriptions[0], 48000.0, 512, error);
    ASSERT_NE (viaParameter, nullptr) << error;
    auto local = qtest::makeProcessor();

    for (juce::AudioProcessor* processor : { (juce::AudioProcessor*) instance.get(), (juce::AudioProcessor*) viaParameter.get(), (juce::AudioProcessor*) local.get() })
    {
        processor->enableAllBuses();
        processor->prepareToPlay (48000.0, 512);
    }

    // The hosts learn the latency from the plug-ins' first blocks.
    juce::AudioBuffer<float> silence (2, 512);
    juce::MidiBuffer none;

    for (int i = 0; i < 2; ++i)
    {
        for (juce::AudioProcessor* processor : { (juce::AudioProcessor*) instance.get(), (juce::AudioProcessor*) viaParameter.get(), (juce::AudioProcessor*) local.get() })
        {
            silence.clear();
            processor->processBlock (silence, none);
        }

        pumpMessages (5);
    }

    const int latency = instance->getLatencySamples();
    EXPECT_GT (latency, 0);
    EXPECT_EQ (viaParameter->getLatencySamples(), latency);
    EXPECT_EQ (local->getLatencySamples(), latency);

    auto* bypass = hostedBypassOf (*viaParameter, isVst3);
    ASSERT_NE (bypass, nullptr);

    juce::Random random (5);
    juce::AudioBuffer<float> input (2, 512), a (2, 512), b (2, 512), c (2, 512);
    juce::MidiBuffer midi;
    const int bypassBlock = 40, unbypassBlock = 160, numBlocks = 200;
    float largest = 0.0f, largestFromLocal = 0.0f;
    int differing = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        if (block == bypassBlock || block == unbypassBlock)
        {
            const auto value = block == bypassBlock ? 1.0f : 0.0f;
            instance->getBypassParameter()->setValueNotifyingHost (value);
            bypass->setValueNotifyingHost (value);
            local->apvts.getParameter ("bypass")->setValueNotifyingHost (value);
        }

        fillProgramme (input, (int64_t) block * 512, random);
        a.makeCopyOf (input);
        b.makeCopyOf (input);
        c.makeCopyOf (input);
        instance->processBlock (a, midi);
        viaParameter->processBlock (b, midi);
        local->processBlock (c, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto difference = std::abs (a.getSample (ch, i) - b.getSample (ch, i));
                largest = std::max (largest, difference);
                differing += difference != 0.0f ? 1 : 0;
                largestFromLocal = std::max (largestFromLocal, std::abs (a.getSample (ch, i) - c.getSample (ch, i)));
            }
        }

        EXPECT_EQ (instance->getLatencySamples(), latency) << "block " << block;
    }

    EXPECT_EQ (bypass->getValue(), 0.0f);
    EXPECT_EQ (differing, 0) << "samples differ between the host's bypass and BYPASS, by up to " << largest;
    EXPECT_EQ (largestFromLocal, 0.0f) << "largest difference from this build's processor";
    viaParameter->releaseResources();
}

// Bypassed by the host, the instance keeps its latency: what comes out is
// the input, late by the latency it reports (MATCH off, so no gain change).
TEST_P (HostedPlugin, HostBypassedInstanceKeepsItsLatency)
{
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);
    processSine (1);
    pumpMessages (5);
    const int latency = instance->getLatencySamples();
    ASSERT_GT (latency, 0);

    auto* match = parameterNamed (*instance, "Gain-Matched Bypass");
    ASSERT_NE (match, nullptr);
    match->setValueNotifyingHost (0.0f);
    instance->getBypassParameter()->setValueNotifyingHost (1.0f);

    juce::Random random (6);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::vector<float> in, out;

    for (int block = 0; block < 60; ++block)
    {
        fillProgramme (buffer, (int64_t) block * 512, random);
        buffer.applyGain (0.5f); // below the ceiling: the bypass limiter leaves it alone

        in.insert (in.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);

        instance->processBlock (buffer, midi);

        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    // After the first blocks (the host's switch may reach the plug-in with
    // its first block, and then fades over 20 ms).
    const size_t from = 4800;
    float largest = 0.0f;

    for (size_t i = from; i < out.size(); ++i)
        largest = std::max (largest, std::abs (out[i] - in[i - (size_t) latency]));

    EXPECT_LE (largest, 1.0e-6f) << "the output is not the input " << latency << " samples late";

    EXPECT_EQ (instance->getLatencySamples(), latency);
}

// States saved by hosts before the host's bypass became QUELARA's (the
// framework's own switch, kept by VST3 in its private part of the state,
// by LV2 as the lv2:enabled port) load with every parameter as saved.
TEST_P (HostedPlugin, StatesSavedBeforeTheHostBypassChangeStillLoad)
{
    const auto isVst3 = GetParam().isVst3;
    const auto fixtures = juce::File (QUELARA_SOURCE_DIR).getChildFile ("tests/hosting/fixtures");

    struct Saved
    {
        const char* name;
        float mix, ceiling, bypass;
    };

    // Saved with Mix and Ceiling set by the host (normalised 0.25 / 0.75
    // and 0.5); the first with the host's own bypass on, the second with
    // QUELARA's BYPASS on.
    const Saved states[] = { { "host-bypassed", 0.25f, 0.5f, isVst3 ? 0.0f : 1.0f },
                             { "quelara-bypassed", 0.75f, 0.5f, 1.0f } };

    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);
    auto* bypass = hostedBypassOf (*instance, isVst3);
    ASSERT_NE (bypass, nullptr);

    for (const auto& saved : states)
    {
        juce::MemoryBlock block;
        const auto file = fixtures.getChildFile (juce::String (isVst3 ? "vst3-" : "lv2-") + saved.name + ".state");
        ASSERT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();

        // From an instance at other values.
        parameterNamed (*instance, "Mix")->setValueNotifyingHost (0.5f);
        parameterNamed (*instance, "Ceiling")->setValueNotifyingHost (0.9f);
        processSine (2);
        instance->setStateInformation (block.getData(), (int) block.getSize());
        processSine (2);
        pumpMessages (5);
        processSine (2);

        EXPECT_NEAR (parameterNamed (*instance, "Mix")->getValue(), saved.mix, 1.0e-5f) << saved.name;
        EXPECT_NEAR (parameterNamed (*instance, "Ceiling")->getValue(), saved.ceiling, 1.0e-5f) << saved.name;
        EXPECT_EQ (bypass->getValue(), saved.bypass) << saved.name;
    }
}

TEST_P (HostedPlugin, OffersTheTwentySevenFactoryPresets)
{
    const juce::StringArray expected{ "Init", "Master Glue", "Gentle Polish", "Loud EDM", "Club Master", "Transparent Limit",
                                      "Streaming Safe", "Wide Air Lift", "Synthwave Haze", "Cinematic Swell", "Punchy Drums",
                                      "Drum Bus Smash", "Parallel Crush", "Kick Snap", "House Bounce", "Hi-Hat De-Harsh",
                                      "Future Bass Pump", "Bass Tighten", "Mono Bass Focus", "Trap 808 Control", "Dubstep Wall",
                                      "Vocal Bus", "Pop Vocal Shine", "Podcast Leveler", "Acoustic Sheen", "Side Tamer",
                                      "Lo-Fi Tape Warmth" };
    ASSERT_EQ (instance->getNumPrograms(), 27);
    juce::StringArray names;

    for (int i = 0; i < 27; ++i)
        names.add (instance->getProgramName (i));

    if (GetParam().isVst3)
    {
        EXPECT_EQ (names, expected);
    }
    else
    {
        // LV2 hosts list presets in their own order.
        names.sort (false);
        auto sorted = expected;
        sorted.sort (false);
        EXPECT_EQ (names, sorted);
    }
}

TEST_P (HostedPlugin, ProcessesAStereoSineIntoFiniteAudibleOutput)
{
    instance->enableAllBuses();
    ASSERT_EQ (instance->getTotalNumInputChannels(), 2);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);

    instance->prepareToPlay (48000.0, 512);
    std::vector<float> output;
    const auto rms = processSine (40, &output);

    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_TRUE (std::isfinite (output[i])) << "sample " << i;

    // Input RMS is 0.25 / sqrt 2 (about -15 dBFS); compression and make-up
    // may move it, but never towards silence.
    EXPECT_GT (rms, 0.02) << "output is (nearly) silent";
    EXPECT_LT (rms, 1.0);
}

TEST_P (HostedPlugin, StateBringsAChangedParameterBack)
{
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);
    processSine (2);

    auto* mix = parameterNamed (*instance, "Mix");
    ASSERT_NE (mix, nullptr);
    const auto original = mix->getValue();

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    mix->setValueNotifyingHost (0.25f);
    processSine (2);
    qtest::pumpUntil ([&]
                      { return std::abs (mix->getValue() - 0.25f) < 1.0e-3f; });
    ASSERT_NEAR (mix->getValue(), 0.25f, 1.0e-3f);

    instance->setStateInformation (state.getData(), (int) state.getSize());
    processSine (2);
    qtest::pumpUntil ([&]
                      { return std::abs (mix->getValue() - original) < 1.0e-3f; });

    EXPECT_NEAR (mix->getValue(), original, 1.0e-3f);
    EXPECT_NEAR (original, 1.0f, 1.0e-3f) << "Mix starts at 100 %";
}

//==============================================================================
// A host may set any parameter to any normalised value: a switch to 0.7, a
// choice between its steps. It then reads back its own value until the
// plug-in reports one (right after setting 0.7 the host shows 0.7), so what
// it reads after a restore is compared with the value the plug-in holds for
// the host's setting. A processor of this build, without a host, tells what
// that value is.

/** Hands a normalised value to a parameter of the local processor the way
    this host hands it to the plug-in: VST3 passes the normalised value; LV2
    passes the value in the parameter's own units, taken from a linear range
    between the ends the bundle declares. */
void setAsHostDoes (juce::RangedAudioParameter& local, float normalised, bool isVst3)
{
    if (isVst3)
    {
        local.setValueNotifyingHost (normalised);
        return;
    }

    const auto& range = local.getNormalisableRange();
    const juce::NormalisableRange<float> hostRange (range.start, range.end);
    local.setValueNotifyingHost (local.convertTo0to1 (hostRange.convertFrom0to1 (normalised)));
}

/** The normalised value this host reads for what the local parameter holds. */
float hostReadingOf (const juce::RangedAudioParameter& local, bool isVst3)
{
    if (isVst3)
        return local.getValue();

    const auto& range = local.getNormalisableRange();
    const juce::NormalisableRange<float> hostRange (range.start, range.end);
    return hostRange.convertTo0to1 (local.convertFrom0to1 (local.getValue()));
}

class HostedReadBack : public HostedPlugin
{
protected:
    void SetUp() override
    {
        HostedPlugin::SetUp();

        if (instance == nullptr)
            return;

        instance->enableAllBuses();
        instance->prepareToPlay (48000.0, 512);
        processSine (1);

        for (const auto& id : expectedParameterIds())
        {
            for (auto* p : instance->getParameters())
                if (auto* hosted = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (p))
                    if (hosted->getParameterID() == hostedIdFor (id, GetParam().isVst3))
                        hostedParameters.push_back (p);

            localParameters.push_back (local->apvts.getParameter (id));
        }

        ASSERT_EQ (hostedParameters.size(), 49u);
    }

    /** Lets the host's changes reach the plug-in and the plug-in's reports
        reach the host (an LV2 plug-in exchanges them while it runs). */
    void exchange()
    {
        processSine (1);
        pumpMessages (2);
    }

    /** Sets every parameter through the host to an arbitrary normalised
        value; returns the values. */
    std::vector<float> setRandomValues (juce::Random& random)
    {
        std::vector<float> values;

        for (auto* p : hostedParameters)
        {
            values.push_back (random.nextFloat());
            p->setValue (values.back());
        }

        exchange();
        return values;
    }

    /** Gives the local processor the values the host gave the plug-in. */
    void setLocalValues (const std::vector<float>& values)
    {
        for (size_t i = 0; i < values.size(); ++i)
            setAsHostDoes (*localParameters[i], values[i], GetParam().isVst3);
    }

    /** What the host reads for each of the local processor's values. */
    std::vector<float> hostReadingsOfLocalValues() const
    {
        std::vector<float> readings;

        for (auto* p : localParameters)
            readings.push_back (hostReadingOf (*p, GetParam().isVst3));

        return readings;
    }

    /** Expects the host to read exactly the given values, a switch or a
        choice exactly one of its steps; returns how many values differ. */
    int expectHostReads (const std::vector<float>& expected, const juce::String& what)
    {
        int differing = 0;

        for (size_t i = 0; i < hostedParameters.size(); ++i)
        {
            const auto actual = hostedParameters[i]->getValue();
            differing += actual != expected[i] ? 1 : 0;
            EXPECT_EQ (actual, expected[i]) << what << ": " << expectedParameterIds()[(int) i];

            // Steps are whole numbers in the parameter's own units, which
            // both hosts map linearly from the first step to the last.
            if (localParameters[i]->isDiscrete())
            {
                const auto& range = localParameters[i]->getNormalisableRange();
                const juce::NormalisableRange<float> steps (range.start, range.end);
                EXPECT_EQ (actual, steps.convertTo0to1 (std::round (steps.convertFrom0to1 (actual)))) << what << ": " << expectedParameterIds()[(int) i] << " is between steps";
            }
        }

        return differing;
    }

    std::unique_ptr<QuelaraProcessor> local = qtest::makeProcessor();
    std::vector<juce::AudioProcessorParameter*> hostedParameters;
    std::vector<juce::RangedAudioParameter*> localParameters;
};

// The check of a strict plug-in validator, with many seeds: set every
// parameter to a random value, save, set other random values, restore, read.
// The host reads what it read for the plug-in's values before saving, a
// continuous value as it set it (to the last digits of the conversions; a
// validator allows 0.1), a switch or a choice as the step the plug-in holds.
TEST_P (HostedReadBack, RestoredStateReadsBackExactlyWhatWasSaved)
{
    constexpr int seeds = 24;
    int differing = 0;

    for (int seed = 1; seed <= seeds; ++seed)
    {
        const auto what = juce::String (GetParam().label) + " seed " + juce::String (seed);
        juce::Random random (seed);

        setLocalValues (setRandomValues (random));
        std::vector<float> readAfterSetting;

        for (auto* p : hostedParameters)
            readAfterSetting.push_back (p->getValue());

        const auto expected = hostReadingsOfLocalValues();

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        setRandomValues (random);
        instance->setStateInformation (saved.getData(), (int) saved.getSize());
        exchange();

        differing += expectHostReads (expected, what);

        for (size_t i = 0; i < hostedParameters.size(); ++i)
        {
            if (!localParameters[i]->isDiscrete())
            {
                EXPECT_NEAR (hostedParameters[i]->getValue(), readAfterSetting[i], 1.0e-5f) << what << ": " << expectedParameterIds()[(int) i];
            }
        }

        juce::MemoryBlock savedAgain;
        instance->getStateInformation (savedAgain);
        EXPECT_TRUE (savedAgain == saved) << what << ": the state read after a restore differs from the one restored";
    }

    std::printf ("[hosting] %s: %d seeds of set, save, set, restore, read; %d of %d values differ\n",
                 GetParam().label, seeds, differing, seeds * 49);
}

// A factory preset applied over values the host left between the steps: every
// parameter reads back the preset's value, its default, or for the three the
// presets keep (bypass, match, os) the value the plug-in holds.
TEST_P (HostedReadBack, FactoryPresetReadsBackExactly)
{
    const auto isVst3 = GetParam().isVst3;
    juce::StringArray localNames;

    for (int i = 0; i < local->getNumPrograms(); ++i)
        localNames.add (local->getProgramName (i));

    juce::Random random (99);
    const auto numPrograms = instance->getNumPrograms();

    // Every program once, each a change from the one before (the VST3 wrapper
    // applies a program only when it changes).
    for (int step = 1; step <= numPrograms; ++step)
    {
        const auto program = step % numPrograms;
        const auto name = instance->getProgramName (program);
        const auto index = localNames.indexOf (name);
        ASSERT_GE (index, 0) << name;

        setLocalValues (setRandomValues (random));
        instance->setCurrentProgram (program);
        local->applyFactoryPreset (index);
        exchange();

        // The framework's VST3 host takes the values a plug-in changes by
        // itself only from the plug-in's edit controller on the plug-in's
        // message thread, which on Linux is the plug-in's own until its
        // window opens; it reads them all when it restores a state.
        if (isVst3)
        {
            juce::MemoryBlock state;
            instance->getStateInformation (state);
            instance->setStateInformation (state.getData(), (int) state.getSize());
            exchange();
        }

        expectHostReads (hostReadingsOfLocalValues(), juce::String (GetParam().label) + " " + name);
    }
}

INSTANTIATE_TEST_SUITE_P (Hosting, HostedPlugin, ::testing::Values (FormatCase{ "VST3", true }, FormatCase{ "LV2", false }),
                          [] (const auto& caseInfo)
                          { return std::string (caseInfo.param.label); });

INSTANTIATE_TEST_SUITE_P (Hosting, HostedReadBack, ::testing::Values (FormatCase{ "VST3", true }, FormatCase{ "LV2", false }),
                          [] (const auto& caseInfo)
                          { return std::string (caseInfo.param.label); });
} // namespace
