#include "views/SpectrumView.h"

#include "core/Parameters.h"
#include "core/QuelaraProcessor.h"
#include "editor/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float lnThousand = 6.9077554f;
constexpr int handleRadius = 9;

const juce::Colour bandColours[3] = { juce::Colour (0xff9dff3a), juce::Colour (0xff27f3ff), juce::Colour (0xffff3fb4) };
const char* const bandLabels[3] = { "LOW", "MID", "HIGH" };

// The band readouts and the crossover texts share one font.
const juce::FontOptions labelFont (11.0f, juce::Font::bold);

/** Clearance between the handle heads and a readout moved below them. */
constexpr float headClearance = 2.0f;

/** The width a line of text takes in the label font (advance widths, as drawText places them). */
float labelTextWidth (const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (labelFont), text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getRight();
}
} // namespace

//==============================================================================
SpectrumView::SpectrumView (QuelaraProcessor& processorToShow)
    : processor (processorToShow)
    , fft (fftOrder)
    , window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true)
    , fftBuffer ((size_t) fftSize * 2, 0.0f)
    , outputCurve ((size_t) numBins, floorDb)
    , inputCurve ((size_t) numBins, floorDb)
{
}

//==============================================================================
float SpectrumView::frequencyToX (float frequency, float width) noexcept
{
    return std::log (frequency / 20.0f) * width / lnThousand;
}

float SpectrumView::xToFrequency (float x, float width) noexcept
{
    if (width <= 0.0f)
        return 20.0f;

    return 20.0f * std::pow (1000.0f, x / width);
}

float SpectrumView::levelToY (float db, float height) noexcept
{
    return (db - 6.0f) * height / -96.0f;
}

juce::String SpectrumView::crossoverText (float hz)
{
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 2) + " kHz";

    return juce::String ((long long) std::llround (hz)) + " Hz";
}

juce::String SpectrumView::bandText (int band, float grDb)
{
    return juce::String (bandLabels[juce::jlimit (0, 2, band)]) + "  " + QuP::formatNumber (-grDb, 1) + " dB";
}

SpectrumView::LabelLayout SpectrumView::layoutLabels (float width, float height, bool threeBand, float x1, float x2, const float (&bandGrDb)[3])
{
    LabelLayout layout;

    const auto xLow = frequencyToX (x1, width);
    const auto xHigh = frequencyToX (x2, width);

    // Handle heads: the ring, and the frequency text to its right.
    layout.numHandles = threeBand ? 2 : 1;

    for (int i = 0; i < layout.numHandles; ++i)
    {
        auto& handle = layout.handles[i];
        const auto v = i == 0 ? x1 : x2;
        handle.x = frequencyToX (v, width);
        handle.text = crossoverText (v);
        handle.area = { (int) handle.x + 12, 16, 80, 14 };

        const auto text = handle.area.toFloat().withWidth (std::min (labelTextWidth (handle.text), (float) handle.area.getWidth()));
        handle.box = juce::Rectangle<float> (handle.x - 11.0f, 12.0f, 22.0f, 22.0f).getUnion (text);
    }

    // Regions, left to right; the upper region of two bands is HIGH.
    auto addBand = [&layout] (float left, float right, int band)
    { layout.bands[layout.numBands++] = { band, left, right, 0.0f, {}, {}, {} }; };

    addBand (0.0f, xLow, 0);

    if (threeBand)
    {
        addBand (xLow, xHigh, 1);
        addBand (xHigh, width, 2);
    }
    else
    {
        addBand (xLow, width, 2);
    }

    for (int i = 0; i < layout.numBands; ++i)
    {
        auto& label = layout.bands[i];
        label.depth = juce::jlimit (0.0f, 1.0f, bandGrDb[label.band] / 24.0f) * height * 0.45f;
        label.text = bandText (label.band, bandGrDb[label.band]);
        label.area = { (int) label.left + 8, (int) label.depth + 6, 160, 14 };

        const auto textWidth = std::min (labelTextWidth (label.text), (float) label.area.getWidth());

        // Under its curtain unless that touches a handle's head; then below the heads. Moving
        // down only, past one head at a time, ends below all of them.
        for (bool moved = true; moved;)
        {
            moved = false;
            label.box = label.area.toFloat().withWidth (textWidth);

            for (int h = 0; h < layout.numHandles && !moved; ++h)
            {
                if (label.box.intersects (layout.handles[h].box))
                {
                    label.area.setY ((int) std::ceil (layout.handles[h].box.getBottom() + headClearance));
                    moved = true;
                }
            }
        }
    }

    return layout;
}

float SpectrumView::curveLevelAt (const std::vector<float>& curve, float x, float width, double sampleRate) noexcept
{
    const auto binsPerHz = (double) fftSize / sampleRate;
    const auto w = (double) std::max (width, 1.0f);
    const auto b0 = 20.0 * std::pow (1000.0, (double) x / w) * binsPerHz;
    const auto b1 = 20.0 * std::pow (1000.0, ((double) x + 2.0) / w) * binsPerHz;

    if (b1 - b0 < 1.0)
    {
        const auto k = juce::jlimit (1, numBins - 2, (int) b0);
        const auto t = (float) juce::jlimit (0.0, 1.0, b0 - (double) k);
        return (1.0f - t) * curve[(size_t) k] + t * curve[(size_t) k + 1];
    }

    const auto lo = std::max (std::min ((int) b0, numBins - 1), 1);
    const auto hi = std::min ((int) b1, numBins - 1);
    auto value = floorDb;

    for (int k = lo; k <= std::max (hi, lo); ++k)
        value = std::max (value, curve[(size_t) k]);

    return value;
}

//==============================================================================
void SpectrumView::timerTick()
{
    const auto sr = processor.currentSampleRate.load();

    analyseRing (processor.outputRing, outputCurve, sr);
    analyseRing (processor.inputRing, inputCurve, sr);

    const float sources[3] = { processor.grLow.load(), processor.grMid.load(), processor.grHigh.load() };

    for (int b = 0; b < 3; ++b)
    {
        // A non-finite value would stick in the smoothed value for good; it reads as no reduction.
        const auto source = std::isfinite (sources[b]) ? sources[b] : 0.0f;

        if (bandGr[b] < source)
            bandGr[b] = source;
        else
            bandGr[b] = 0.85f * bandGr[b] + 0.15f * source;
    }

    phase += 0.012f;

    if (phase > 1.0f)
        phase -= 1.0f;

    repaint();
}

void SpectrumView::analyseRing (const AnalysisRing& ring, std::vector<float>& curve, double sampleRate) noexcept
{
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);

    const auto wi = ring.writeIndex.load (std::memory_order_acquire);

    for (int i = 0; i < fftSize; ++i)
        fftBuffer[(size_t) i] = ring.samples[(wi + i - fftSize) & AnalysisRing::mask].load (std::memory_order_relaxed);

    window.multiplyWithWindowingTable (fftBuffer.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data(), true);

    for (int i = 1; i < numBins; ++i)
    {
        const auto m = fftBuffer[(size_t) i] * 4.0f / (float) fftSize;
        // A non-finite frame (an infinite sample) reads as the floor rather than sticking at infinity.
        const auto level = m > 0.0f && std::isfinite (m) ? std::max (20.0f * std::log10 (m), floorDb) : floorDb;
        const auto f = (double) i * sampleRate / (double) fftSize;
        const auto target = level + 3.0f * (float) std::log2 (std::max (20.0, f) / 1000.0);
        const auto old = curve[(size_t) i];

        if (target > old)
            curve[(size_t) i] = 0.55f * target + 0.45f * old;
        else
            curve[(size_t) i] = std::max (old - 1.6f, target);
    }
}

//==============================================================================
juce::Path SpectrumView::buildCurvePath (const std::vector<float>& curve, bool closed, double sampleRate) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    auto yAt = [&] (float x)
    { return juce::jlimit (0.0f, h, levelToY (curveLevelAt (curve, x, w, sampleRate), h)); };

    juce::Path path;
    path.preallocateSpace (3 * (getWidth() / 2 + 4) + 8);

    if (closed)
    {
        path.startNewSubPath (0.0f, h);
        path.lineTo (0.0f, yAt (0.0f));
    }
    else
    {
        path.startNewSubPath (0.0f, yAt (0.0f));
    }

    for (int x = 2; (float) x <= w; x += 2)
        path.lineTo ((float) x, yAt ((float) x));

    if (closed)
    {
        path.lineTo (w, h);
        path.closeSubPath();
    }

    return path;
}

bool SpectrumView::isThreeBand() const
{
    return processor.apvts.getRawParameterValue ("bands")->load() > 0.5f;
}

juce::RangedAudioParameter* SpectrumView::handleParameter (int handle) const
{
    return processor.apvts.getParameter (handle == 0 ? "x1" : "x2");
}

//==============================================================================
void SpectrumView::paintStaticLayers (juce::Graphics& g, float w, float h)
{
    g.setColour (juce::Colour (0xff06030c));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    {
        juce::Graphics::ScopedSaveState clipState (g);

        juce::Path clip;
        clip.addRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
        g.reduceClipRegion (clip);

        // Bottom glow. Above a quarter of the height the gradient is fully transparent,
        // so only the part below it is filled.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x29a16bff),
                                                 w * 0.5f,
                                                 h,
                                                 juce::Colour (0x00000000),
                                                 w * 0.5f,
                                                 h * 0.25f,
                                                 false));
        const auto glowTop = std::floor (h * 0.25f);
        g.fillRect (0.0f, glowTop, w, h - glowTop);

        // Frequency grid and labels
        for (auto f : { 30, 50, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 10000 })
        {
            const auto major = f == 100 || f == 1000 || f == 10000;
            g.setColour (juce::Colour (major ? 0x2127f3ffu : 0x0f27f3ffu));

            if (h > 0.0f)
                g.fillRect ((float) (int) frequencyToX ((float) f, w), 0.0f, 1.0f, h);
        }

        g.setFont (juce::FontOptions (10.0f, juce::Font::plain));

        static const std::pair<int, const char*> frequencyLabels[] = { { 50, "50" }, { 100, "100" }, { 200, "200" }, { 500, "500" }, { 1000, "1K" }, { 2000, "2K" }, { 5000, "5K" }, { 10000, "10K" } };

        for (const auto& [f, label] : frequencyLabels)
        {
            const auto xi = (int) frequencyToX ((float) f, w);
            g.setColour (juce::Colour (0xff6d6488));
            g.drawText (label, xi + 3, (int) h - 16, 40, 14, juce::Justification::left, true);
        }

        // Level grid and labels
        for (int d = 0; d >= -84; d -= 12)
        {
            const auto yi = (int) levelToY ((float) d, h);
            g.setColour (juce::Colour (0x0d27f3ff));

            if (w > 0.0f)
                g.fillRect (0.0f, (float) yi, w, 1.0f);

            g.setColour (juce::Colour (0xcc6d6488));
            g.drawText (juce::String (d), (int) w - 30, yi + 1, 26, 12, juce::Justification::right, true);
        }
    }
}

void SpectrumView::paint (juce::Graphics& g)
{
    const auto W = getWidth();
    const auto H = getHeight();
    const auto w = (float) W;
    const auto h = (float) H;
    const auto sr = processor.currentSampleRate.load();
    const auto threeBand = isThreeBand();
    const auto x1 = processor.apvts.getRawParameterValue ("x1")->load();
    const auto x2 = processor.apvts.getRawParameterValue ("x2")->load();

    // The panel, its glow, the grid and the scale labels depend only on the size,
    // yet the glow alone was the largest fill of every frame.
    staticLayer.draw (g, W, H, [w, h] (juce::Graphics& lg)
                      { paintStaticLayers (lg, w, h); });

    {
        juce::Graphics::ScopedSaveState clipState (g);

        juce::Path clip;
        clip.addRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
        g.reduceClipRegion (clip);

        // Sweep bar
        const auto xs = phase * w;
        g.setGradientFill (
            juce::ColourGradient (juce::Colour (0x00000000), xs - 60.0f, 0.0f, juce::Colour (0x0f27f3ff), xs, 0.0f, false));
        g.fillRect (xs - 60.0f, 0.0f, 60.0f, h);

        // Band regions with their gain-reduction curtains
        const auto labels = layoutLabels (w, h, threeBand, x1, x2, bandGr);

        for (int i = 0; i < labels.numBands; ++i)
        {
            const auto& label = labels.bands[i];
            const auto left = label.left;
            const auto right = label.right;
            const auto t = label.depth;
            const auto colour = bandColours[label.band];

            g.setColour (colour.withAlpha ((juce::uint8) 0x09));
            g.fillRect (left, 0.0f, right - left, h);

            if (t > 0.5f)
            {
                g.setGradientFill (juce::ColourGradient (colour.withAlpha ((juce::uint8) 0x4c),
                                                         0.0f,
                                                         0.0f,
                                                         colour.withAlpha ((juce::uint8) 0x05),
                                                         0.0f,
                                                         t,
                                                         false));
                g.fillRect (left + 2.0f, 0.0f, right - left - 4.0f, t);

                juce::Path edge;
                edge.startNewSubPath (left + 4.0f, t);
                edge.lineTo (right - 4.0f, t);
                QuUI::strokeGlow (g, edge, colour, 1.5f);
            }
        }

        if (W > 0)
        {
            // Input spectrum
            g.setColour (juce::Colour (0x2ee9e4ff));
            g.strokePath (buildCurvePath (inputCurve, false, sr), juce::PathStrokeType (1.0f));

            // Output area
            g.setGradientFill (juce::ColourGradient (juce::Colour (0x3827f3ff),
                                                     0.0f,
                                                     0.3f * h,
                                                     juce::Colour (0x0aff3fb4),
                                                     0.0f,
                                                     h,
                                                     false));
            g.fillPath (buildCurvePath (outputCurve, true, sr));

            // Output line: a wide gradient stroke dimmed to a halo, then the thin line
            const auto line = buildCurvePath (outputCurve, false, sr);
            juce::ColourGradient lineGradient (
                juce::Colour (0xff9dff3a), 0.0f, 0.0f, juce::Colour (0xffff3fb4), w, 0.0f, false);
            lineGradient.addColour (0.5, juce::Colour (0xff27f3ff));

            const auto joint = juce::PathStrokeType::curved;
            const auto butt = juce::PathStrokeType::butt;

            // Both wide passes fill the same outline, so it is made once.
            juce::Path halo;
            juce::PathStrokeType (5.0f, joint, butt)
                .createStrokedPath (halo, line, {}, g.getInternalContext().getPhysicalPixelScaleFactor());

            {
                // Clipping to the outline scans it once for both fills.
                juce::Graphics::ScopedSaveState haloState (g);
                g.reduceClipRegion (halo);
                const auto haloBounds = halo.getBounds().getSmallestIntegerContainer().expanded (1);
                g.setGradientFill (lineGradient);
                g.fillRect (haloBounds);
                g.setColour (juce::Colour (0x8c0a0612));
                g.fillRect (haloBounds);
            }

            g.setGradientFill (lineGradient);
            g.strokePath (line, juce::PathStrokeType (1.6f, joint, butt));
        }

        // Band readouts, over the curve: a dark plate behind each keeps it
        // readable where the output passes under it, and is next to
        // invisible on the dark panel where it does not.
        g.setFont (labelFont);

        for (int i = 0; i < labels.numBands; ++i)
        {
            const auto& label = labels.bands[i];
            g.setColour (juce::Colour (0xc00a0612));
            g.fillRoundedRectangle (label.box.expanded (3.0f, 0.0f), 3.0f);
            g.setColour (bandColours[label.band].withAlpha ((juce::uint8) 0xd9));
            g.drawText (label.text, label.area, juce::Justification::left, true);
        }

        // Crossover handles
        for (int i = 0; i < labels.numHandles; ++i)
        {
            const auto& handle = labels.handles[i];
            const auto x = handle.x;
            const auto colour = i == 0 ? bandColours[0].interpolatedWith (bandColours[1], 0.5f)
                                       : bandColours[1].interpolatedWith (bandColours[2], 0.5f);
            const auto active = i == hoverHandle || i == dragHandle;
            const auto p = 0.5f + 0.5f * std::sin (phase * juce::MathConstants<float>::twoPi * 3.0f + (float) i);

            juce::Path stem;
            stem.startNewSubPath (x, 34.0f);
            stem.lineTo (x, h);
            QuUI::strokeGlow (g, stem, colour.withAlpha (active ? 1.0f : 0.6f + 0.25f * p), active ? 2.0f : 1.2f);

            g.setColour (colour.withAlpha (0.25f + 0.2f * p));
            g.fillEllipse (x - 11.0f, 12.0f, 22.0f, 22.0f);
            g.setColour (colour);
            g.drawEllipse (x - 8.0f, 15.0f, 16.0f, 16.0f, 2.0f);
            g.setColour (juce::Colour (0xffffffff));
            g.fillEllipse (x - 3.0f, 20.0f, 6.0f, 6.0f);

            g.setFont (labelFont);
            g.setColour (juce::Colour (0xffe9e4ff));
            g.drawText (handle.text, handle.area, juce::Justification::left, true);
        }
    }

    g.setColour (juce::Colour (0x7327f3ff));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 8.0f, 1.0f);
}

//==============================================================================
int SpectrumView::handleAt (int x) const
{
    const auto w = (float) getWidth();
    const auto px = (float) x;

    if (isThreeBand())
    {
        const auto x2 = processor.apvts.getRawParameterValue ("x2")->load();

        if (std::abs (px - frequencyToX (x2, w)) < (float) handleRadius)
            return 1;
    }

    const auto x1 = processor.apvts.getRawParameterValue ("x1")->load();

    if (std::abs (px - frequencyToX (x1, w)) < (float) handleRadius)
        return 0;

    return -1;
}

void SpectrumView::mouseMove (const juce::MouseEvent& e)
{
    const auto i = handleAt (e.x);

    if (i == hoverHandle)
        return;

    hoverHandle = i;
    setMouseCursor (i >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void SpectrumView::mouseExit (const juce::MouseEvent&)
{
    hoverHandle = -1;
    repaint();
}

void SpectrumView::mouseDown (const juce::MouseEvent& e)
{
    dragHandle = handleAt (e.x);

    if (dragHandle >= 0)
        handleParameter (dragHandle)->beginChangeGesture();
}

void SpectrumView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragHandle < 0)
        return;

    const auto W = getWidth();

    if (W <= 0)
        return;

    const auto px = juce::jlimit (0, W, e.x);
    auto f = xToFrequency ((float) px, (float) W);

    if (isThreeBand())
    {
        if (dragHandle == 1)
            f = std::max (f, processor.apvts.getRawParameterValue ("x1")->load() * 1.5f);
        else
            f = std::min (f, processor.apvts.getRawParameterValue ("x2")->load() / 1.5f);
    }

    auto* parameter = handleParameter (dragHandle);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (f));
}

void SpectrumView::mouseUp (const juce::MouseEvent&)
{
    if (dragHandle >= 0)
        handleParameter (dragHandle)->endChangeGesture();

    dragHandle = -1;
}
