/*
 * Measures loudness and peaks through libebur128 and formats the figures as text. The constructor
 * opens a state whose mode fixes what can be asked later, add() feeds it interleaved chunks, and
 * result() reads the figures without ending the analysis. combined() reads the states of several
 * analyses as one programme. add() works in a buffer the object owns, so one analysis takes its
 * blocks one call at a time and in stream order.
 */
#include "Loudness.h"

#include "Console.h"

#include <cmath>

namespace qrender
{
namespace
{
// Upper limit of one chunk, which bounds the interleaving buffer: 16384 floats for stereo.
constexpr int interleaveFrames = 8192;
}

LoudnessAnalysis::LoudnessAnalysis (int channels, double sampleRate, Measures measuresToTake)
    : numChannels (channels)
    , measures (measuresToTake)
{
    // Each level adds to the one before. libebur128 refuses a measure whose mode was not
    // requested, which is why result() looks at measures before asking.
    int mode = EBUR128_MODE_I;

    if (measures != integratedOnly)
        mode |= EBUR128_MODE_LRA;

    if (measures == full)
        mode |= EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK;

    state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), mode);

    if (state == nullptr)
        failInternal ("cannot start the loudness analysis");

    // Sized once for the largest chunk, so add() never has to allocate.
    interleaved.resize ((size_t) (interleaveFrames * numChannels));
}

LoudnessAnalysis::~LoudnessAnalysis()
{
    ebur128_destroy (&state);
}

void LoudnessAnalysis::add (const float* const* channels, int startSample, int numSamples, bool clipToUnity)
{
    for (int done = 0; done < numSamples;)
    {
        // A block of 20000 samples goes in as 8192, 8192 and 3616 frames.
        const int frames = std::min (interleaveFrames, numSamples - done);
        float* out = interleaved.data();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* in = channels[ch] + startSample + done;

            // Channel ch of frame i lands at i * numChannels + ch: in stereo, frame 3 of channel 1
            // goes to index 7.
            if (clipToUnity)
                for (int i = 0; i < frames; ++i)
                    out[i * numChannels + ch] = juce::jlimit (-1.0f, 1.0f, in[i]);
            else
                for (int i = 0; i < frames; ++i)
                    out[i * numChannels + ch] = in[i];
        }

        ebur128_add_frames_float (state, out, (size_t) frames);
        done += frames;
    }
}

LoudnessFigures LoudnessAnalysis::result() const
{
    LoudnessFigures figures;
    double value = 0.0;

    // If the call fails, the figure keeps its default of -inf.
    if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS)
        figures.integrated = value;

    if (measures != integratedOnly && ebur128_loudness_range (state, &value) == EBUR128_SUCCESS)
    {
        figures.range = value;
        figures.hasRange = true;
    }

    if (measures == full)
    {
        // libebur128 gives peaks as linear amplitudes per channel; the loop keeps the highest of
        // them.
        double peak = 0.0, samplePeak = 0.0;

        for (unsigned int ch = 0; ch < (unsigned int) numChannels; ++ch)
        {
            if (ebur128_true_peak (state, ch, &value) == EBUR128_SUCCESS)
                peak = std::max (peak, value);

            if (ebur128_sample_peak (state, ch, &value) == EBUR128_SUCCESS)
                samplePeak = std::max (samplePeak, value);
        }

        // An amplitude of 0.5 gives -6.02 dB. Digital silence is set to -inf directly, without
        // taking the logarithm of zero.
        figures.truePeakDb = peak > 0.0 ? 20.0 * std::log10 (peak) : -HUGE_VAL;
        figures.samplePeakDb = samplePeak > 0.0 ? 20.0 * std::log10 (samplePeak) : -HUGE_VAL;
        figures.hasTruePeak = true;
    }

    return figures;
}

LoudnessFigures LoudnessAnalysis::combined (const std::vector<const LoudnessAnalysis*>& analyses)
{
    LoudnessFigures figures;
    std::vector<ebur128_state*> states;
    // A single analysis without a measure withdraws it from the combined figures, since the rest
    // would not describe the whole programme. An empty list starts at false and returns the
    // defaults.
    bool allFull = !analyses.empty(), allRange = !analyses.empty();

    for (const auto* analysis : analyses)
    {
        states.push_back (analysis->state);
        allFull = allFull && analysis->measures == full;
        allRange = allRange && analysis->measures != integratedOnly;
    }

    double value = 0.0;

    // The library gates over the blocks of all states together; averaging the integrated values of
    // the files would give a different figure.
    if (!states.empty() && ebur128_loudness_global_multiple (states.data(), states.size(), &value) == EBUR128_SUCCESS)
        figures.integrated = value;

    if (allRange && ebur128_loudness_range_multiple (states.data(), states.size(), &value) == EBUR128_SUCCESS)
    {
        figures.range = value;
        figures.hasRange = true;
    }

    if (allFull)
    {
        // The logarithm keeps the order of the amplitudes, so the highest peak can be picked from
        // the decibel values.
        figures.truePeakDb = figures.samplePeakDb = -HUGE_VAL;

        for (const auto* analysis : analyses)
        {
            const auto single = analysis->result();
            figures.truePeakDb = std::max (figures.truePeakDb, single.truePeakDb);
            figures.samplePeakDb = std::max (figures.samplePeakDb, single.samplePeakDb);
        }

        figures.hasTruePeak = true;
    }

    return figures;
}

juce::String loudnessText (double lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("-inf LUFS");
}

juce::String pushAndTrimText (double push, double trim, bool withTrim)
{
    auto text = "push " + juce::String (push, 2) + " dB";

    if (withTrim)
        text << " and trim " << juce::String (trim, 2) << " dB";

    return text;
}

juce::String figuresLine (const juce::String& title, const LoudnessFigures& figures)
{
    // "-14.2 LUFS" is ten characters and "-inf LUFS" nine; padding to eleven lines up the columns
    // of successive lines.
    juce::String line = title.paddedRight (' ', 8) + loudnessText (figures.integrated).paddedLeft (' ', 11);

    if (figures.hasRange)
        line << "   LRA " << juce::String (figures.range, 1) << " LU";

    if (figures.hasTruePeak)
        line << "   true peak "
             << (std::isfinite (figures.truePeakDb) ? juce::String (figures.truePeakDb, 1) : juce::String ("-inf"))
             << " dBTP";

    return line;
}
} // namespace qrender
