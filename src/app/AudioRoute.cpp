/*
 * Feeds audio blocks to a wrapped processor and blends its output with a second player's signal.
 * prepareToPlay sizes the work buffers and the fade step, so it has to run before processBlock.
 * Each block is cut into pieces that fit the stereo buffer: a piece is filled from the file player
 * or the device input, processed in place, blended by mixReference when the reference is needed,
 * and copied out. Source, switch and gain arrive through atomics loaded for each piece, and
 * fadePosition carries the fade back to isCrossfadeOver.
 */
#include "AudioRoute.h"

#include "FilePlayer.h"

namespace qapp
{
AudioRoute::AudioRoute (juce::AudioProcessor& processorToFeed, FilePlayer& playerToUse)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , processor (processorToFeed)
    , player (playerToUse)
{
}

AudioRoute::~AudioRoute() = default;

void AudioRoute::setSource (Source newSource) { source.store (newSource); }

void AudioRoute::setReferencePlayer (FilePlayer* playerToUse) { referencePlayer = playerToUse; }

void AudioRoute::setReferenceHeard (bool heard) { referenceHeard.store (heard); }

bool AudioRoute::isCrossfadeOver() const
{
    // Exact comparison works because mixReference clamps the fade onto 0 or 1. The position is
    // published only at the end of processBlock, so without running audio a switch is never
    // reported as finished.
    const auto position = fadePosition.load();
    return position == (referenceHeard.load() ? 1.0f : 0.0f);
}

void AudioRoute::setReferenceGain (float gain) { referenceGain.store (gain); }

Source AudioRoute::getSource() const { return source.load(); }

const juce::String AudioRoute::getName() const { return processor.getName(); }

bool AudioRoute::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The device may offer fewer channels than two; the route always hands
    // the processor a stereo pair.
    const auto in = layouts.getMainInputChannels();
    const auto out = layouts.getMainOutputChannels();
    return in <= 2 && out >= 1 && out <= 2;
}

void AudioRoute::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // At least one sample, since processBlock advances by this size and would loop forever on
    // zero.
    stereo.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock), false, true, false);
    stereo.clear();
    reference.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock), false, true, false);
    reference.clear();
    // At 48000 Hz the fade takes 0.025 * 48000 = 1200 samples, so the step is 1/1200; the lower
    // bound of one sample keeps the step from exceeding 1.
    fadeStep = (float) (1.0 / juce::jmax (1.0, crossfadeSeconds * sampleRate));
    // Starting on the wanted gain avoids a ramp from an old value in the first block.
    currentReferenceGain = referenceGain.load();
    processor.setPlayConfigDetails (2, 2, sampleRate, maximumExpectedSamplesPerBlock);
    processor.prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    player.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    if (referencePlayer != nullptr)
        referencePlayer->prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void AudioRoute::releaseResources() { processor.releaseResources(); }

void AudioRoute::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int inputs = getTotalNumInputChannels();
    const int outputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    // With 512 samples prepared, a block of 1200 is handled as 512, 512 and 176.
    for (int position = 0; position < numSamples;)
    {
        // The host never exceeds the prepared size; a larger block is taken
        // in pieces rather than trusted.
        const int count = juce::jmin (stereo.getNumSamples(), numSamples - position);
        float* left = stereo.getWritePointer (0);
        float* right = stereo.getWritePointer (1);
        const float fadeTarget = referencePlayer != nullptr && referenceHeard.load() ? 1.0f : 0.0f;
        // On the first piece after a switch the fade still rests at 0 or 1, so this flag is what
        // gets the incoming side read from that piece on.
        const bool fading = fade != fadeTarget;
        const bool processedHeard = fade < 1.0f || fading;
        const bool referenceHeardNow = fade > 0.0f || fading;

        // The file is read only while it is heard, so that it keeps its place.
        if (source.load() == Source::file)
        {
            // While the reference alone is heard, the processor keeps running, on silence.
            if (processedHeard)
                player.read (left, right, count);
            else
                stereo.clear (0, count);
        }
        else if (inputs > 0)
        {
            const float* inLeft = buffer.getReadPointer (0, position);
            // A mono input goes to both sides.
            const float* inRight = buffer.getReadPointer (inputs > 1 ? 1 : 0, position);
            std::copy (inLeft, inLeft + count, left);
            std::copy (inRight, inRight + count, right);
        }
        else
        {
            stereo.clear (0, count);
        }

        // Refers to stereo's memory without copying, so the processor's result lands there and a
        // short last piece is passed at its true length.
        juce::AudioBuffer<float> block (stereo.getArrayOfWritePointers(), 2, count);

        if (processor.isSuspended())
            block.clear();
        else
            processor.processBlock (block, noMidi);

        if (referenceHeardNow && referencePlayer != nullptr)
            mixReference (block, count, fadeTarget);

        for (int ch = 0; ch < outputs; ++ch)
            buffer.copyFrom (ch, position, block, outputs == 1 ? 0 : ch, 0, count);

        position += count;
    }

    // With two inputs and one output, the second channel still holds input samples and has to be
    // silenced.
    for (int ch = outputs; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    fadePosition.store (fade);
}

void AudioRoute::mixReference (juce::AudioBuffer<float>& block, int count, float fadeTarget)
{
    float* refLeft = reference.getWritePointer (0);
    float* refRight = reference.getWritePointer (1);
    referencePlayer->read (refLeft, refRight, count);

    const float targetGain = referenceGain.load();
    // The gain moves linearly over the piece: from 1.0 to 0.5 in 500 samples is -0.001 each. The
    // caller's loop keeps count above zero, which this division needs.
    const float gainStep = (targetGain - currentReferenceGain) / (float) count;
    float* left = block.getWritePointer (0);
    float* right = block.getWritePointer (1);

    for (int i = 0; i < count; ++i)
    {
        // A switch reversed midway turns round from the current fade, so there is no jump. The
        // clamps land exactly on the target, which the equality tests elsewhere rely on.
        if (fade < fadeTarget)
            fade = juce::jmin (fadeTarget, fade + fadeStep);
        else if (fade > fadeTarget)
            fade = juce::jmax (fadeTarget, fade - fadeStep);

        // Equal power: the two gains' squares add up to one.
        const float angle = fade * juce::MathConstants<float>::halfPi;
        // Halfway, at fade 0.5, both gains are about 0.707.
        const float processedGain = std::cos (angle);
        const float referenceLevel = std::sin (angle) * (currentReferenceGain += gainStep);
        left[i] = processedGain * left[i] + referenceLevel * refLeft[i];
        right[i] = processedGain * right[i] + referenceLevel * refRight[i];
    }

    // Drops the rounding error the added steps leave behind.
    currentReferenceGain = targetGain;
}
} // namespace qapp
