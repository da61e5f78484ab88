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
    stereo.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock), false, true, false);
    stereo.clear();
    processor.setPlayConfigDetails (2, 2, sampleRate, maximumExpectedSamplesPerBlock);
    processor.prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    player.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void AudioRoute::releaseResources() { processor.releaseResources(); }

void AudioRoute::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int inputs = getTotalNumInputChannels();
    const int outputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int position = 0; position < numSamples;)
    {
        // The host never exceeds the prepared size; a larger block is taken
        // in pieces rather than trusted.
        const int count = juce::jmin (stereo.getNumSamples(), numSamples - position);
        float* left = stereo.getWritePointer (0);
        float* right = stereo.getWritePointer (1);

        if (source.load() == Source::file)
        {
            player.read (left, right, count);
        }
        else if (inputs > 0)
        {
            const float* inLeft = buffer.getReadPointer (0, position);
            const float* inRight = buffer.getReadPointer (inputs > 1 ? 1 : 0, position);
            std::copy (inLeft, inLeft + count, left);
            std::copy (inRight, inRight + count, right);
        }
        else
        {
            stereo.clear (0, count);
        }

        juce::AudioBuffer<float> block (stereo.getArrayOfWritePointers(), 2, count);

        if (processor.isSuspended())
            block.clear();
        else
            processor.processBlock (block, noMidi);

        for (int ch = 0; ch < outputs; ++ch)
            buffer.copyFrom (ch, position, block, outputs == 1 ? 0 : ch, 0, count);

        position += count;
    }

    for (int ch = outputs; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}
} // namespace qapp
