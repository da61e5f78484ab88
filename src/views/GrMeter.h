#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/JuceCompat.h"

class QuelaraProcessor;

/** A narrow meter of one band's gain reduction: a bar in the band's colour that
    hangs from the top of its trough, with the value in dB below. The owner
    calls timerTick() on every tick of its 30 Hz timer. */
class GrMeter : public juce::Component
{
public:
    /** band: 0 LOW, 1 MID, 2 HIGH. */
    GrMeter (QuelaraProcessor& processorToShow, int bandIndex);

    /** Follows the band's reduction (instant rise, 15 % of the gap per tick on
        the way down) and repaints. Allocates nothing. */
    void timerTick();

    void paint (juce::Graphics& g) override;

    float getGrDb() const noexcept { return grDb; }
    int getBand() const noexcept { return band; }

    /** The value under the meter: the reduction with one decimal, no sign or unit ("0.0" when it reads as none). */
    static juce::String valueText (float grDb);

    /** The band's colour: LOW green, MID cyan, HIGH pink. */
    static juce::Colour bandColour (int band);

private:
    QuelaraProcessor& processor;
    int band = 0;
    float grDb = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrMeter)
};
