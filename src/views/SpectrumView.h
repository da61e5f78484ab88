#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/JuceCompat.h"
#include "editor/CachedLayer.h"
#include "views/KeptPicture.h"
#include "views/Outline.h"
#include "views/RepaintMode.h"

#include <atomic>
#include <vector>

class QuelaraProcessor;
struct AnalysisRing;

/** The analyser panel: live output and input spectra on a log frequency axis,
    the band regions with their gain-reduction curtains, and the crossover
    handles that the user drags to set x1 and x2. The owner calls timerTick()
    on every tick of its 30 Hz timer.

    A tick repaints only what changed since the last one: the sweep bar and the
    pulsing handle rings as they move, a curtain and its readout when the
    reduction changes, the strips where the curves moved; and it transforms a
    ring only when its newest samples differ from the last ones transformed.
    Everything else (the parameters, the size, a hover) repaints the whole view.
    The picture is kept in the window's device pixels (QuUI::KeptPicture): a
    tick draws the changed pixels there, the layers below the curves only
    where they change, and a paint copies it.
    While the view is in a minimised or hidden window it analyses and repaints
    nothing, but keeps the readouts and the animation going. */
class SpectrumView : public juce::Component
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = 1024;
    static constexpr float floorDb = -120.0f;

    explicit SpectrumView (QuelaraProcessor& processorToShow);

    /** Analyses both rings, smooths the band gain reductions, advances the
        animation phase and repaints what changed. */
    void timerTick();

    /** Chooses how ticks repaint (changed areas by default). */
    void setRepaintMode (QuUI::RepaintMode newMode);
    QuUI::RepaintMode getRepaintMode() const noexcept { return mode; }

    /** The parent component, when its paint covers the view's area with
        opaque pixels: the view then draws that part of it into its own
        picture and is opaque (the parent need not paint behind it). Null (the
        default) when the view is painted over nothing or over a parent that
        paints behind it as usual. */
    void setBackdrop (juce::Component* parentThatPaintsBehind);

    /** To be called when the backdrop's pixels behind the view change. */
    void backdropChanged();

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

    /** The number of ring analyses that ran a transform: two per tick while
        both rings receive new samples, none while their newest samples stay
        the same. */
    int getTransformCount() const noexcept { return transformCount; }

    /** How many times the texts (readouts, handle frequencies) have been
        drawn again into the kept picture since the view was made. */
    int getTextDrawCount() const noexcept { return picture.getFrameworkDrawCount(); }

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
    /** What one ring's analysis keeps: the samples it transformed and the tilted
        level they gave each bin. */
    struct Analysis
    {
        std::vector<float> frame;   // the newest fftSize samples, oldest first
        std::vector<float> targets; // per bin: level + tilt
        double sampleRate = 0.0;    // of targets; 0 while there are none
    };

    /** The shapes above the layers below the curves, as coverage of the
        kept picture. */
    struct Layers
    {
        QuUI::CoverageLayer sweep, input, area, halo, haloDark, line, border;
        QuUI::CoverageLayer tints[3], curtains[3], curtainGlows[3][3], plates[3];

        struct Handle
        {
            QuUI::CoverageLayer glow[3], ring, circle, dot;
        };

        Handle handles[2];
        std::shared_ptr<QuUI::CoverageTable> roundedClip;
        juce::uint32 curvesStamp = 0; // of the curve paths the curve layers were made from
    };

    /** Both curves' y at the columns x = 0, 2, 4 ... up to the width, as paint draws them. */
    struct Columns
    {
        std::vector<float> input, output;
        int width = -1, height = -1;
        double sampleRate = 0.0;
        juce::uint32 curveVersion = 0;
        juce::uint32 stamp = 0; // changes whenever the columns are made again
    };

    /** The outlines of the columns' curves, made again for each new set of
        columns (they are the same at every device scale). */
    struct CurvePaths
    {
        QuUI::Outline outputArea, inputStroke, halo, lineStroke;
        juce::uint32 columnsStamp = 0; // 0 while there are none (columns are stamped from 1)
    };

    /** The parameters and size a picture is drawn for. */
    struct Setting
    {
        int width = 0, height = 0;
        double sampleRate = 0.0;
        bool threeBand = true;
        float x1 = 0.0f, x2 = 0.0f;

        bool operator== (const Setting& other) const noexcept
        {
            return width == other.width && height == other.height && sampleRate == other.sampleRate && threeBand == other.threeBand && x1 == other.x1 && x2 == other.x2;
        }
    };

    /** Everything a tick asked to have on screen, to compare the next tick with. */
    struct Shown
    {
        bool valid = false; // false: the next tick repaints the whole view
        Setting setting;
        int hover = -1, drag = -1;
        float phase = 0.0f;
        juce::uint8 stemAlpha[2] = {}, ringAlpha[2] = {};
        LabelLayout labels;
        std::vector<float> input, output;
    };

    bool analyseRing (int ringIndex, std::vector<float>& curve, double sampleRate) noexcept;
    bool keepsPicture();
    void drawWholePicture (const Setting& setting);
    void makeCurveLayers (const CurvePaths& curvePaths, float w, float h);
    void makeSweepLayer (float w, float h);
    void makeBandLayers (const LabelLayout& labels, float h);
    void makeLabelLayers (const LabelLayout& labels);
    void makeHandleLayers (const LabelLayout& labels, float h);
    void setHandleColours (const LabelLayout& labels);
    void makeSteps (const LabelLayout& labels);
    std::function<void (juce::Graphics&)> handleTextDrawing (int handle);
    std::function<void (juce::Graphics&)> readoutTextDrawing (int band);

    /** A text (a readout, a handle's frequency) in its box, and the device
        pixels it really changes, found once the text stays where it is and
        something changes beside it (see invalidateChanges). */
    struct TextInk
    {
        juce::String text;
        juce::Rectangle<int> area, ink;
        bool found = false;

        bool isFor (const juce::String& t, juce::Rectangle<int> a) const { return found && text == t && area == a; }
    };

    TextInk readoutInks[3], handleInks[2];

    /** Where a text step can change pixels: its ink when found, otherwise its box with a margin. */
    juce::Rectangle<int> textBounds (const TextInk& known, const juce::String& text, juce::Rectangle<int> area) const;
    juce::Rectangle<int> toDevice (juce::Rectangle<int> area) const;
    void paintReference (juce::Graphics& g);
    void paintBackdrop (juce::Graphics& g);
    void computeTargets (Analysis& analysis, double sampleRate) noexcept;
    const std::vector<float>& tiltFor (double sampleRate);
    juce::Path buildCurvePath (const std::vector<float>& curve, bool closed, double sampleRate) const;
    const Columns& columnsFor (int width, int height, double sampleRate);
    const CurvePaths& pathsFor (const Columns& columns);
    const LabelLayout& labelsFor (const Setting& setting);
    Setting currentSetting() const;
    void invalidateChanges();
    void rememberShown (const Setting& setting);
    void handleAlphas (int handle, juce::uint8& stem, juce::uint8& ring) const;
    bool isThreeBand() const;
    static void paintStaticLayers (juce::Graphics& g, float w, float h);
    static void paintSweep (juce::Graphics& g, float phase, float w, float h);
    static void paintBands (juce::Graphics& g, const LabelLayout& labels, float h);
    static void drawReadoutText (juce::Graphics& g, const BandLabel& label);
    static void drawHandleText (juce::Graphics& g, const HandleLabel& handle);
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

    QuUI::RepaintMode mode = QuUI::RepaintMode::changedAreas;
    std::atomic<float>* bandsValue = nullptr;
    std::atomic<float>* x1Value = nullptr;
    std::atomic<float>* x2Value = nullptr;
    Analysis analyses[2]; // output, input
    std::vector<float> frameBuffer;
    std::vector<float> tilt;
    double tiltSampleRate = 0.0;
    std::vector<double> columnBins; // fractional bin of each column's left edge, and of one more
    int columnBinsWidth = -1;
    double columnBinsSampleRate = 0.0;
    juce::uint32 curveVersion = 1;
    Columns columns;
    CurvePaths paths;
    std::vector<juce::Point<float>> linePoints; // a curve's line, while it is stroked
    LabelLayout labelLayout;
    Setting labelSetting;
    float labelBandGr[3] = { -1.0f, -1.0f, -1.0f };
    bool labelLayoutValid = false;
    Shown shown;
    juce::RectangleList<int> dirtyAreas, deviceAreas;
    std::vector<juce::Rectangle<int>> repaintAreas;
    QuUI::KeptPicture picture;
    juce::Component* backdrop = nullptr;
    Layers layers;
    std::vector<QuUI::KeptPicture::Step> steps;
    std::vector<const QuUI::CoverageLayer*> inserted, cover;
    int transformCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};
