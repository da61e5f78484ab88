/*
 * Plays a reference file beside the master and works out the gain that brings it to the output's
 * loudness. A file the player accepts is also read in full by a measuring thread, which hands its
 * result over through atomics. The output's loudness minus that result becomes the held offset,
 * from which the gain and the displayed text derive. Until the thread has finished, no new offset
 * can be formed.
 */
#include "app/ReferenceTrack.h"

#include "InputFile.h"
#include "Loudness.h"

namespace qapp
{
namespace
{
constexpr double quietestOutput = -70.0; // LUFS; below it the output is taken as silence
}

/** Measures a file's integrated loudness on a thread of its own. */
struct ReferenceTrack::Measurement : private juce::Thread
{
    explicit Measurement (const juce::File& fileToMeasure)
        : juce::Thread ("QUELARA reference loudness")
        , file (fileToMeasure)
    {
        startThread();
    }

    ~Measurement() override
    {
        // The flag goes up first because opening the file and the read loop both watch it; the
        // thread then has up to 10 seconds to end.
        cancelled.store (true);
        stopThread (10000);
    }

    std::optional<double> result() const
    {
        if (!done.load())
            return std::nullopt;

        return integrated.load();
    }

private:
    void run() override
    {
        // A file without a reader or samples, or one that throws, keeps this value and so counts
        // as silence.
        double value = -HUGE_VAL;

        try
        {
            qrender::InputFile input;
            input.open (file.getFullPathName(), cancelled);

            if (!cancelled.load() && input.reader != nullptr && input.length > 0)
            {
                qrender::LoudnessAnalysis analysis (input.numChannels, input.sampleRate, qrender::LoudnessAnalysis::integratedOnly);
                constexpr int blockSize = 65536;
                juce::AudioBuffer<float> block (input.numChannels, blockSize);

                for (juce::int64 position = 0; position < input.length && !threadShouldExit() && !cancelled.load(); position += blockSize)
                {
                    // The last block is shorter: 100000 samples are read as 65536 and then 34464.
                    const int count = (int) juce::jmin ((juce::int64) blockSize, input.length - position);
                    input.reader->read (&block, 0, count, position, true, input.numChannels > 1);
                    analysis.add (block.getArrayOfReadPointers(), 0, count, false);
                }

                value = analysis.result().integrated;
            }
        }
        catch (const std::exception&)
        {
            // The player refused it before; a file that changed since is taken as silent.
        }

        if (!cancelled.load())
        {
            // Stored before the done flag, so that result() never sees the flag without the final
            // value. A cancelled run publishes nothing.
            integrated.store (value);
            done.store (true);
        }
    }

    const juce::File file;
    std::atomic<bool> cancelled{ false }, done{ false };
    std::atomic<double> integrated{ -HUGE_VAL };
};

//==============================================================================
ReferenceTrack::ReferenceTrack() = default;

ReferenceTrack::~ReferenceTrack()
{
    measurement = nullptr;
}

juce::String ReferenceTrack::open (const juce::File& file)
{
    const auto problem = player.open (file);

    if (problem.isNotEmpty())
        return problem;

    // Replacing a measurement destroys the old one, which waits for its thread.
    measurement = std::make_unique<Measurement> (file);
    overview.start (file);
    // The old offset belonged to the previous reference.
    heldOffset.reset();
    return {};
}

std::optional<double> ReferenceTrack::getIntegratedLoudness() const
{
    return measurement != nullptr ? measurement->result() : std::nullopt;
}

void ReferenceTrack::followOutput (double outputLufs)
{
    if (!std::isfinite (outputLufs) || outputLufs < quietestOutput)
        return;

    const auto reference = getIntegratedLoudness();

    if (!reference.has_value() || !std::isfinite (*reference))
        return;

    // An output at -14 LUFS and a reference at -10.5 LUFS give -3.5 dB.
    heldOffset = outputLufs - *reference;
}

std::optional<double> ReferenceTrack::getOffsetDb() const
{
    if (!matched)
        return 0.0;

    return heldOffset;
}

float ReferenceTrack::getGain() const
{
    const auto offset = getOffsetDb();
    return offset.has_value() ? juce::Decibels::decibelsToGain ((float) *offset, -200.0f) : 1.0f;
}

juce::String ReferenceTrack::describeOffset() const
{
    if (!hasFile())
        return "REF --";

    if (!matched)
        return "REF unmatched";

    const auto offset = getOffsetDb();

    if (!offset.has_value())
        return getIntegratedLoudness().has_value() ? "REF --" : "REF ...";

    // The sign depends on the rounded text, so -0.04 shows as "0.0" without a minus.
    const auto text = juce::String (std::abs (*offset), 1);
    const bool negative = *offset < 0.0 && text != "0.0";
    return "REF " + (negative ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) : juce::String (*offset > 0.0 && text != "0.0" ? "+" : "")) + text + " dB";
}
} // namespace qapp
