/*
 * Converts planar float audio from one sample rate to another in chunks and passes the result to a
 * callback. The constructor works out the output length and opens a libsoxr stream; process() then
 * takes the chunks and finish() is called once at the end. Both send their samples through
 * deliver(), which counts them and stops at the expected length, so the total depends on the input
 * length given at construction and not on how much libsoxr returns. Built without libsoxr, the
 * constructor fails.
 */
#include "Resampler.h"

#include "Console.h"

#include <cmath>

#if QUELARA_HAVE_SOXR
#include <soxr.h>
#endif

namespace qrender
{
namespace
{
constexpr int outputBlock = 16384;
}

#if QUELARA_HAVE_SOXR
struct Resampler::State
{
    soxr_t soxr = nullptr;

    // The constructor can throw after this object is built, so this also runs then, possibly with
    // a null handle.
    ~State()
    {
        if (soxr != nullptr)
            soxr_delete (soxr);
    }
};
#else
struct Resampler::State
{
};
#endif

bool Resampler::isAvailable()
{
#if QUELARA_HAVE_SOXR
    return true;
#else
    return false;
#endif
}

juce::String Resampler::describeQuality()
{
    return "libsoxr very high quality";
}

juce::int64 Resampler::outputLength (juce::int64 inputLength, double inputRate, double outputRate)
{
    // 1000 samples from 44100 to 48000 Hz come to 1088.44, so 1088.
    return (juce::int64) std::llround ((double) inputLength * outputRate / inputRate);
}

Resampler::Resampler (double inputRate, double outputRate, int numChannelsToUse, juce::int64 inputLength)
    : state (std::make_unique<State>())
    , numChannels (numChannelsToUse)
    , expected (outputLength (inputLength, inputRate, outputRate))
    , outputBuffers ((size_t) numChannelsToUse, std::vector<float> ((size_t) outputBlock))
{
#if QUELARA_HAVE_SOXR
    soxr_error_t error = nullptr;
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    const auto runtime = soxr_runtime_spec (1); // one thread: the batch runs files side by side
    state->soxr = soxr_create (inputRate, outputRate, (unsigned int) numChannels, &error, &io, &quality, &runtime);

    if (error != nullptr || state->soxr == nullptr)
    {
        Problem problem;
        problem.code = Problem::Code::rateRefused;
        problem.expected = inputRate;
        problem.found = outputRate;
        problem.detail = error != nullptr ? error : "no resampler";
        fail (problem);
    }
#else
    juce::ignoreUnused (inputRate, outputRate);
    fail (Problem::about (Problem::Code::rateUnavailable, {}));
#endif
}

// Defined here because unique_ptr needs the complete State to destroy it.
Resampler::~Resampler() = default;

void Resampler::deliver (const Sink& sink, int numSamples)
{
    // With 1088 expected and 1000 delivered, a block of 200 passes on 88 and the next one nothing.
    const int count = (int) juce::jmin ((juce::int64) numSamples, expected - delivered);

    if (count <= 0)
        return;

    const float* channels[2] = { outputBuffers[0].data(), numChannels > 1 ? outputBuffers[1].data() : nullptr };
    // The pointers lead into outputBuffers, which the next block overwrites, so the sink must use
    // or copy the samples before it returns.
    sink (channels, count);
    delivered += count;
}

void Resampler::process (const float* const* channels, int numSamples, const Sink& sink)
{
#if QUELARA_HAVE_SOXR
    float* outputs[2] = { outputBuffers[0].data(), numChannels > 1 ? outputBuffers[1].data() : nullptr };
    const float* inputs[2] = { nullptr, nullptr };
    size_t done = 0;

    while (done < (size_t) numSamples)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            inputs[ch] = channels[ch] + done;

        // libsoxr may take only part of the input when the output block fills, or take input and
        // give nothing yet, so the two counts are kept apart.
        size_t used = 0, made = 0;
        const auto error = soxr_process (state->soxr, inputs, (size_t) numSamples - done, &used, outputs, (size_t) outputBlock, &made);

        if (error != nullptr)
            failInternal (juce::String ("the resampler failed: ") + error);

        done += used;
        deliver (sink, (int) made);
    }
#else
    juce::ignoreUnused (channels, numSamples, sink);
#endif
}

void Resampler::finish (const Sink& sink)
{
#if QUELARA_HAVE_SOXR
    float* outputs[2] = { outputBuffers[0].data(), numChannels > 1 ? outputBuffers[1].data() : nullptr };

    for (;;)
    {
        size_t made = 0;
        // A null input tells libsoxr that the input has ended; repeated calls drain what it still
        // holds until one gives nothing.
        const auto error = soxr_process (state->soxr, nullptr, 0, nullptr, outputs, (size_t) outputBlock, &made);

        if (error != nullptr)
            failInternal (juce::String ("the resampler failed: ") + error);

        if (made == 0)
            break;

        deliver (sink, (int) made);
    }
#endif

    // Whatever is missing at the end (rounding of the length) is silence.
    while (delivered < expected)
    {
        for (auto& buffer : outputBuffers)
            std::fill (buffer.begin(), buffer.end(), 0.0f);

        // With 3 samples missing, deliver() cuts this block to 3, which ends the loop.
        deliver (sink, outputBlock);
    }
}
} // namespace qrender
