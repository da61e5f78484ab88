#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/JuceCompat.h"
#include "editor/CachedLayer.h"

#include <vector>

class QuelaraProcessor;
struct AnalysisRing;

/** The analyser panel: live output and input spectra on a log frequency axis,
    the band regions with their gain-reduction curtains, and the crossover
    handles that the user drags to set x1 and x2. The owner calls timerTick()
    on every tick of its 30 Hz timer. */
class SpectrumView : public juce::Component
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = 1024;
    static constexpr float floorDb = -120.0f;

    explicit SpectrumView (QuelaraProcessor& processorToShow);

    /** Analyses both rings, smooths the band gain reductions, advances the
        animation phase and repaints. Allocates nothing. */
    void timerTick();

    void paint (juce::Graphics& g) override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    //==============================================================================
    // Read-only views of the state, for the owner and for tests.
    const std::vector<float>& getOutputCurve() const noexcept { return outputCurve; }
    const std::vector<float>& getInputCurve() const noexcept { return inputCurve; }
    float getBandGr (int band) const noexcept { return bandGr[band]; }
    int getDragHandle() const noexcept { return dragHandle; }
    int getHoverHandle() const noexcept { return hoverHandle; }
    float getPhase() const noexcept { return phase; }

    //==============================================================================
    // Pure helpers shared by painting, the hit test and tests.

    /** x of a frequency for a view width: 20 Hz at 0, 20 kHz at the width. */
    static float frequencyToX (float frequency, float width) noexcept;

    /** The frequency at an x position for a view width. */
    static float xToFrequency (float x, float width) noexcept;

    /** y of a level for a view height: +6 dB at 0, -90 dB at the height. */
    static float levelToY (float db, float height) noexcept;

    /** The crossover text under a handle: "1.00 kHz" from 1000 Hz on, else whole hertz ("160 Hz"). */
    static juce::String crossoverText (float hz);

    /** A band's readout: its label, two blanks, then the reduction as a negative dB value ("LOW  -2.5 dB"),
        "0.0" when it reads as none ("MID  0.0 dB"). */
    static juce::String bandText (int band, float grDb);

    /** A band region with its curtain depth and its readout. */
    struct BandLabel
    {
        int band = 0;
        float left = 0.0f, right = 0.0f; // the region's edges
        float depth = 0.0f;              // how far the curtain hangs from the top
        juce::String text;
        juce::Rectangle<int> area;  // the box the text is drawn in
        juce::Rectangle<float> box; // the part of the area the text fills
    };

    /** A crossover handle's head: its ring and its frequency text. */
    struct HandleLabel
    {
        float x = 0.0f;
        juce::String text;
        juce::Rectangle<int> area;  // the box the text is drawn in
        juce::Rectangle<float> box; // the ring and the part of the area the text fills
    };

    /** Where the band regions, their readouts and the handle heads go, as paint draws them. */
    struct LabelLayout
    {
        BandLabel bands[3];
        int numBands = 0;
        HandleLabel handles[2];
        int numHandles = 0;
    };

    /** Lays out the regions (left to right) and the handles (x1, then x2 in three-band mode) for a
        view size, the crossovers in Hz and the shown reductions of LOW, MID and HIGH. A readout sits
        six pixels below its curtain; where it would touch a handle's head there, it moves down to
        just below the heads. Text extents come from the font that paint uses. */
    static LabelLayout layoutLabels (float width, float height, bool threeBand, float x1, float x2, const float (&bandGrDb)[3]);

    /** The displayed level of a curve at pixel column x, for a view width and sample rate. */
    static float curveLevelAt (const std::vector<float>& curve, float x, float width, double sampleRate) noexcept;

    /** The handle under an x position: 1 for x2 (three bands only), 0 for x1, -1 for none. */
    int handleAt (int x) const;

private:
    void analyseRing (const AnalysisRing& ring, std::vector<float>& curve, double sampleRate) noexcept;
    juce::Path buildCurvePath (const std::vector<float>& curve, bool closed, double sampleRate) const;
    bool isThreeBand() const;
    static void paintStaticLayers (juce::Graphics& g, float w, float h);
    juce::RangedAudioParameter* handleParameter (int handle) const;

    QuelaraProcessor& processor;
    juce::dsp::FFT fft;
    juce::dsp::WindowingFunction<float> window;
    std::vector<float> fftBuffer;
    std::vector<float> outputCurve;
    std::vector<float> inputCurve;
    float bandGr[3] = { 0.0f, 0.0f, 0.0f };
    int dragHandle = -1;
    int hoverHandle = -1;
    float phase = 0.0f;
    QuUI::CachedLayer staticLayer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};
