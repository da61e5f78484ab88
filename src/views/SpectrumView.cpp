#include "views/SpectrumView.h"

#include "core/Parameters.h"
#include "core/QuelaraProcessor.h"
#include "editor/LookAndFeel.h"
#include "views/MeterTaps.h"
#include "views/PolylineStroke.h"
#include "views/RepaintAreas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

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

/** Room around a curve's changed columns for the strokes drawn along it: the
    widest, the 5-pixel halo, reaches 2.5 pixels from the line and its
    antialiasing one more. */
constexpr int curveMargin = 5;

/** The columns (of x = 0, 2, 4 ...) grouped into one repainted strip. */
constexpr int columnsPerStrip = 4;

/** The most rectangles a tick repaints (see QuUI::coalesced). */
constexpr int maxRepaintAreas = 8;

/** The width a line of text takes in the label font (advance widths, as drawText places them). */
float labelTextWidth (const juce::String& text)
{
    // A readout's text changes with every tenth of a dB, and laying it out
    // asks the font for every glyph and kerning pair: the widths are kept (for
    // the typeface they were measured with; message thread only, like every
    // caller).
    static std::map<std::pair<const void*, juce::String>, float> widths;
    const juce::Font font (labelFont);
    const std::pair<const void*, juce::String> key (font.getTypefacePtr().get(), text);
    const auto found = widths.find (key);

    if (found != widths.end())
        return found->second;

    if (widths.size() > 2048)
        widths.clear();

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return widths[key] = glyphs.getBoundingBox (0, -1, true).getRight();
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
    , frameBuffer ((size_t) fftSize, 0.0f)
{
    bandsValue = processor.apvts.getRawParameterValue ("bands");
    x1Value = processor.apvts.getRawParameterValue ("x1");
    x2Value = processor.apvts.getRawParameterValue ("x2");

    for (auto& analysis : analyses)
    {
        analysis.frame.assign ((size_t) fftSize, 0.0f);
        analysis.targets.assign ((size_t) numBins, floorDb);
    }
}

void SpectrumView::setRepaintMode (QuUI::RepaintMode newMode)
{
    mode = newMode;
    shown.valid = false;
    setOpaque (mode == QuUI::RepaintMode::changedAreas && backdrop != nullptr);
    picture.invalidate();
    repaint();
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

namespace
{
/** The level of a curve over the bins from b0 to b1 (fractional): interpolated
    where a column covers less than one bin, the largest otherwise. */
float levelBetweenBins (const std::vector<float>& curve, double b0, double b1) noexcept
{
    constexpr auto numBins = SpectrumView::numBins;

    if (b1 - b0 < 1.0)
    {
        const auto k = juce::jlimit (1, numBins - 2, (int) b0);
        const auto t = (float) juce::jlimit (0.0, 1.0, b0 - (double) k);
        return (1.0f - t) * curve[(size_t) k] + t * curve[(size_t) k + 1];
    }

    const auto lo = std::max (std::min ((int) b0, numBins - 1), 1);
    const auto hi = std::min ((int) b1, numBins - 1);
    auto value = SpectrumView::floorDb;

    for (int k = lo; k <= std::max (hi, lo); ++k)
        value = std::max (value, curve[(size_t) k]);

    return value;
}

/** The fractional bin at a column's left edge: 20 Hz * 1000^(x / width), in bins. */
double binAtColumn (double x, double width, double binsPerHz) noexcept
{
    return 20.0 * std::pow (1000.0, x / width) * binsPerHz;
}
} // namespace

float SpectrumView::curveLevelAt (const std::vector<float>& curve, float x, float width, double sampleRate) noexcept
{
    const auto binsPerHz = (double) fftSize / sampleRate;
    const auto w = (double) std::max (width, 1.0f);
    return levelBetweenBins (curve, binAtColumn ((double) x, w, binsPerHz), binAtColumn ((double) x + 2.0, w, binsPerHz));
}

//==============================================================================
void SpectrumView::timerTick()
{
    // Nothing is analysed or repainted for a window nobody sees; the readouts
    // and the animation go on, so they are where they would be when it shows.
    const auto hidden = QuUI::isHiddenOnScreen (*this);
    const auto sr = MeterTaps::sampleRate (processor);

    if (!hidden)
    {
        if (analyseRing (0, outputCurve, sr) | analyseRing (1, inputCurve, sr))
            ++curveVersion;
    }

    for (int b = 0; b < 3; ++b)
    {
        // A non-finite value would stick in the smoothed value for good; it reads as no reduction.
        const auto reading = MeterTaps::bandReduction (processor, b);
        const auto source = std::isfinite (reading) ? reading : 0.0f;

        if (bandGr[b] < source)
            bandGr[b] = source;
        else
            bandGr[b] = 0.85f * bandGr[b] + 0.15f * source;
    }

    phase += 0.012f;

    if (phase > 1.0f)
        phase -= 1.0f;

    if (hidden)
    {
        shown.valid = false;
        return;
    }

    if (mode == QuUI::RepaintMode::everything)
        repaint();
    else
        invalidateChanges();
}

bool SpectrumView::analyseRing (int ringIndex, std::vector<float>& curve, double sampleRate) noexcept
{
    auto& analysis = analyses[ringIndex];
    MeterTaps::copyNewestSamples (processor, ringIndex == 0 ? MeterTaps::Ring::output : MeterTaps::Ring::input, frameBuffer.data(), fftSize);

    // The same samples give the same levels: they are transformed only when
    // something new arrived (while playing, every tick; in a pause, when the
    // first silent frame fills the window).
    const auto sameFrame = mode == QuUI::RepaintMode::changedAreas && analysis.sampleRate == sampleRate && std::memcmp (frameBuffer.data(), analysis.frame.data(), sizeof (float) * (size_t) fftSize) == 0;

    if (!sameFrame)
    {
        std::swap (frameBuffer, analysis.frame);
        computeTargets (analysis, sampleRate);
    }

    bool changed = false;

    for (int i = 1; i < numBins; ++i)
    {
        const auto target = analysis.targets[(size_t) i];
        const auto old = curve[(size_t) i];
        const auto value = target > old ? 0.55f * target + 0.45f * old : std::max (old - 1.6f, target);
        changed = changed || value != old;
        curve[(size_t) i] = value;
    }

    return changed;
}

void SpectrumView::computeTargets (Analysis& analysis, double sampleRate) noexcept
{
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    std::copy (analysis.frame.begin(), analysis.frame.end(), fftBuffer.begin());

    window.multiplyWithWindowingTable (fftBuffer.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data(), true);
    ++transformCount;

    const auto& tiltTable = tiltFor (sampleRate);

    for (int i = 1; i < numBins; ++i)
    {
        const auto m = fftBuffer[(size_t) i] * 4.0f / (float) fftSize;
        // A non-finite frame (an infinite sample) reads as the floor rather than sticking at infinity.
        const auto level = m > 0.0f && std::isfinite (m) ? std::max (20.0f * std::log10 (m), floorDb) : floorDb;
        analysis.targets[(size_t) i] = level + tiltTable[(size_t) i];
    }

    analysis.sampleRate = sampleRate;
}

const std::vector<float>& SpectrumView::tiltFor (double sampleRate)
{
    // +3 dB per octave around 1 kHz, held at its 20 Hz value below 20 Hz.
    if (tilt.empty() || tiltSampleRate != sampleRate)
    {
        tilt.assign ((size_t) numBins, 0.0f);

        for (int i = 1; i < numBins; ++i)
        {
            const auto f = (double) i * sampleRate / (double) fftSize;
            tilt[(size_t) i] = 3.0f * (float) std::log2 (std::max (20.0, f) / 1000.0);
        }

        tiltSampleRate = sampleRate;
    }

    return tilt;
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

const SpectrumView::Columns& SpectrumView::columnsFor (int width, int height, double sampleRate)
{
    if (mode == QuUI::RepaintMode::changedAreas && columns.width == width && columns.height == height && columns.sampleRate == sampleRate && columns.curveVersion == curveVersion)
        return columns;

    const auto count = std::max (width, 0) / 2 + 1;

    // Where each column starts in the spectrum depends only on the width and the rate;
    // a column ends where the next one starts.
    if (columnBinsWidth != width || columnBinsSampleRate != sampleRate)
    {
        const auto binsPerHz = (double) fftSize / sampleRate;
        const auto w = (double) std::max ((float) width, 1.0f);
        columnBins.resize ((size_t) count + 1);

        for (int j = 0; j <= count; ++j)
            columnBins[(size_t) j] = binAtColumn ((double) (2 * j), w, binsPerHz);

        columnBinsWidth = width;
        columnBinsSampleRate = sampleRate;
    }

    const auto h = (float) height;

    auto fill = [&] (const std::vector<float>& curve, std::vector<float>& ys)
    {
        ys.resize ((size_t) count);

        for (int j = 0; j < count; ++j)
        {
            const auto level = levelBetweenBins (curve, columnBins[(size_t) j], columnBins[(size_t) j + 1]);
            ys[(size_t) j] = juce::jlimit (0.0f, h, levelToY (level, h));
        }
    };

    fill (inputCurve, columns.input);
    fill (outputCurve, columns.output);
    columns.width = width;
    columns.height = height;
    columns.sampleRate = sampleRate;
    columns.curveVersion = curveVersion;
    ++columns.stamp;
    return columns;
}

const SpectrumView::CurvePaths& SpectrumView::pathsFor (const Columns& curveColumns)
{
    if (paths.columnsStamp == curveColumns.stamp)
        return paths;

    const auto w = (float) curveColumns.width;
    const auto h = (float) curveColumns.height;

    // A curve's line through the columns, to be stroked as the framework
    // strokes the path through them.
    auto lineThrough = [this] (const std::vector<float>& ys) -> const std::vector<juce::Point<float>>&
    {
        linePoints.resize (ys.size());

        for (size_t j = 0; j < ys.size(); ++j)
            linePoints[j] = { (float) (2 * j), ys[j] };

        return linePoints;
    };

    auto& area = paths.outputArea;
    area.clear();
    area.startNewSubPath (0.0f, h);
    area.lineTo (0.0f, curveColumns.output[0]);

    for (size_t j = 1; j < curveColumns.output.size(); ++j)
        area.lineTo ((float) (2 * j), curveColumns.output[j]);

    area.lineTo (w, h);
    area.closeSubPath();

    const auto joint = juce::PathStrokeType::curved;
    const auto butt = juce::PathStrokeType::butt;

    const auto& input = lineThrough (curveColumns.input);
    QuUI::strokePolyline (paths.inputStroke, input.data(), input.size(), juce::PathStrokeType (1.0f));

    const auto& output = lineThrough (curveColumns.output);
    QuUI::strokePolyline (paths.halo, output.data(), output.size(), juce::PathStrokeType (5.0f, joint, butt));
    QuUI::strokePolyline (paths.lineStroke, output.data(), output.size(), juce::PathStrokeType (1.6f, joint, butt));
    paths.columnsStamp = curveColumns.stamp;
    return paths;
}

const SpectrumView::LabelLayout& SpectrumView::labelsFor (const Setting& setting)
{
    const auto same = mode == QuUI::RepaintMode::changedAreas && labelLayoutValid && labelSetting.width == setting.width && labelSetting.height == setting.height && labelSetting.threeBand == setting.threeBand && labelSetting.x1 == setting.x1 && labelSetting.x2 == setting.x2 && std::equal (std::begin (bandGr), std::end (bandGr), std::begin (labelBandGr));

    if (!same)
    {
        labelLayout = layoutLabels ((float) setting.width, (float) setting.height, setting.threeBand, setting.x1, setting.x2, bandGr);
        labelSetting = setting;
        std::copy (std::begin (bandGr), std::end (bandGr), std::begin (labelBandGr));
        labelLayoutValid = true;
    }

    return labelLayout;
}

SpectrumView::Setting SpectrumView::currentSetting() const
{
    Setting setting;
    setting.width = getWidth();
    setting.height = getHeight();
    setting.sampleRate = MeterTaps::sampleRate (processor);
    setting.threeBand = bandsValue->load() > 0.5f;
    setting.x1 = x1Value->load();
    setting.x2 = x2Value->load();
    return setting;
}

void SpectrumView::handleAlphas (int handle, juce::uint8& stem, juce::uint8& ring) const
{
    const auto colour = handle == 0 ? bandColours[0].interpolatedWith (bandColours[1], 0.5f)
                                    : bandColours[1].interpolatedWith (bandColours[2], 0.5f);
    const auto active = handle == hoverHandle || handle == dragHandle;
    const auto p = 0.5f + 0.5f * std::sin (phase * juce::MathConstants<float>::twoPi * 3.0f + (float) handle);
    stem = colour.withAlpha (active ? 1.0f : 0.6f + 0.25f * p).getAlpha();
    ring = colour.withAlpha (0.25f + 0.2f * p).getAlpha();
}

namespace
{
juce::Rectangle<int> sweepArea (float phase, float w, float h)
{
    const auto xs = phase * w;
    return juce::Rectangle<float> (xs - 60.0f, 0.0f, 60.0f, h).getSmallestIntegerContainer().expanded (1);
}

/** Where a handle's stem changes when only its brightness does: the line
    itself, not its glow, whose colours are fixed. */
juce::Rectangle<int> stemLineArea (float x, float h)
{
    return juce::Rectangle<float> (x - 3.0f, 30.0f, 6.0f, std::max (h - 30.0f, 0.0f)).getSmallestIntegerContainer();
}

/** The pulsing ring of a handle's head. */
juce::Rectangle<int> ringArea (float x)
{
    return juce::Rectangle<float> (x - 12.0f, 11.0f, 24.0f, 24.0f).getSmallestIntegerContainer();
}

/** A curtain with the glow along its edge, or nothing when it is not drawn. */
juce::Rectangle<int> curtainArea (const SpectrumView::BandLabel& label)
{
    if (label.depth <= 0.5f)
        return {};

    return juce::Rectangle<float> (label.left, 0.0f, label.right - label.left, label.depth + 5.0f).getSmallestIntegerContainer().expanded (1);
}

/** Adds where a curve moved between two pictures: strips of columns around
    the ones that moved, from the highest to the lowest point of the old and
    new line there. Below both lines a filled area looks the same, so it is
    left alone; but the area's closing line from the last column to the
    bottom right corner moves with that column (closedToCorner). */
void addCurveChanges (juce::RectangleList<int>& dirty, const std::vector<float>& now, const std::vector<float>& before, float w, float h, bool closedToCorner)
{
    const auto count = (int) now.size();

    if (count == 0 || now == before)
        return;

    juce::Rectangle<int> pending;
    juce::int64 pendingStrips = 0; // the area of the strips pending is made of

    for (int first = 0; first < count; first += columnsPerStrip)
    {
        const auto last = std::min (count, first + columnsPerStrip) - 1;
        auto top = h, bottom = 0.0f;
        bool moved = false;

        for (int j = first; j <= last; ++j)
        {
            if (now[(size_t) j] == before[(size_t) j])
                continue;

            // The column's segments reach its neighbours on either side.
            moved = true;

            for (int k = std::max (j - 1, 0); k <= std::min (j + 1, count - 1); ++k)
            {
                top = std::min ({ top, now[(size_t) k], before[(size_t) k] });
                bottom = std::max ({ bottom, now[(size_t) k], before[(size_t) k] });
            }
        }

        if (!moved)
            continue;

        auto strip = juce::Rectangle<float>::leftTopRightBottom ((float) (2 * (first - 1) - curveMargin),
                                                                 top - (float) curveMargin,
                                                                 (float) (2 * (last + 1) + curveMargin),
                                                                 bottom + (float) curveMargin)
                         .getSmallestIntegerContainer();

        if (closedToCorner && last == count - 1 && now[(size_t) last] != before[(size_t) last])
            strip = strip.getUnion (juce::Rectangle<float>::leftTopRightBottom ((float) (2 * last - curveMargin), top - (float) curveMargin, w + (float) curveMargin, h).getSmallestIntegerContainer());

        // Neighbouring strips of about the same height go as one, as long as
        // that adds little to the area of the strips it is made of.
        const auto area = [] (juce::Rectangle<int> r)
        { return (juce::int64) r.getWidth() * r.getHeight(); };

        if (!pending.isEmpty())
        {
            const auto joined = pending.getUnion (strip);

            if (area (joined) * 4 <= (pendingStrips + area (strip)) * 5)
            {
                pending = joined;
                pendingStrips += area (strip);
                continue;
            }

            dirty.add (pending);
        }

        pending = strip;
        pendingStrips = area (strip);
    }

    if (!pending.isEmpty())
        dirty.add (pending);
}

bool looksTheSame (const SpectrumView::BandLabel& a, const SpectrumView::BandLabel& b)
{
    auto drawnDepth = [] (float depth)
    { return depth > 0.5f ? depth : 0.0f; };

    return a.band == b.band && a.left == b.left && a.right == b.right && drawnDepth (a.depth) == drawnDepth (b.depth) && a.text == b.text && a.area == b.area;
}
} // namespace

void SpectrumView::rememberShown (const Setting& setting)
{
    shown.valid = true;
    shown.setting = setting;
    shown.hover = hoverHandle;
    shown.drag = dragHandle;
    shown.phase = phase;
    shown.labels = labelsFor (setting);

    for (int i = 0; i < shown.labels.numHandles; ++i)
        handleAlphas (i, shown.stemAlpha[i], shown.ringAlpha[i]);

    const auto& current = columnsFor (setting.width, setting.height, setting.sampleRate);
    shown.input = current.input;
    shown.output = current.output;
}

juce::Rectangle<int> SpectrumView::toDevice (juce::Rectangle<int> area) const
{
    // One pixel more all round: what a shape's antialiasing can reach.
    return picture.getChain().toDevice (area).expanded (1);
}

void SpectrumView::invalidateChanges()
{
    const auto setting = currentSetting();

    if (!keepsPicture())
    {
        // Painted as a whole every time.
        repaint();
        rememberShown (setting);
        return;
    }

    if (!picture.isComplete() || !shown.valid || !(shown.setting == setting) || shown.hover != hoverHandle || shown.drag != dragHandle)
    {
        drawWholePicture (setting);
        repaint();
        return;
    }

    const auto w = (float) setting.width;
    const auto h = (float) setting.height;
    auto& dirty = dirtyAreas; // kept, so that a tick allocates nothing once it has grown
    dirty.clear();

    // The sweep bar where it was and where it is now.
    if (phase != shown.phase)
    {
        dirty.add (sweepArea (shown.phase, w, h));
        dirty.add (sweepArea (phase, w, h));
        makeSweepLayer (w, h);
    }

    const auto& labels = labelsFor (setting);

    // The handles' pulse: the ring, and the stem's line unless the handle is held or hovered.
    bool pulsingStems[2] = {}, pulsingRings[2] = {};

    for (int i = 0; i < labels.numHandles; ++i)
    {
        juce::uint8 stem = 0, ring = 0;
        handleAlphas (i, stem, ring);

        pulsingStems[i] = stem != shown.stemAlpha[i];
        pulsingRings[i] = ring != shown.ringAlpha[i];
    }

    // Curtains and readouts, as they were and as they are.
    bool labelsMoved = false;

    for (int i = 0; i < labels.numBands; ++i)
    {
        const auto& before = shown.labels.bands[i];
        const auto& now = labels.bands[i];

        if (!looksTheSame (before, now))
        {
            labelsMoved = true;

            for (const auto* label : { &before, &now })
            {
                dirty.add (curtainArea (*label));
                dirty.add (QuUI::textInk (label->area));
            }
        }
    }

    // The curves, each on its own.
    const auto& current = columnsFor (setting.width, setting.height, setting.sampleRate);
    addCurveChanges (dirty, current.output, shown.output, w, h, true);
    addCurveChanges (dirty, current.input, shown.input, w, h, false);

    // The picture: the shapes as they are now, the layers below where they
    // changed, then every changed pixel composed again.
    const auto& curvePaths = pathsFor (current);

    if (layers.curvesStamp != curvePaths.columnsStamp)
        makeCurveLayers (curvePaths, w, h);

    if (labelsMoved)
    {
        makeBandLayers (labels, h);
        makeLabelLayers (labels);
    }

    setHandleColours (labels);
    deviceAreas.clear();

    for (const auto& area : dirty)
        deviceAreas.add (toDevice (area));

    // A pulsing stem line or ring is composed again exactly where it lies,
    // without the usual margin, so that the texts beside them (the handle's
    // own, a readout moved below the heads) are not drawn again.
    for (int i = 0; i < labels.numHandles; ++i)
    {
        if (pulsingStems[i])
        {
            deviceAreas.add (layers.handles[i].glow[2].getInkBounds());
            dirty.add (stemLineArea (labels.handles[i].x, h));
        }

        if (pulsingRings[i])
        {
            deviceAreas.add (layers.handles[i].ring.getInkBounds());
            dirty.add (ringArea (labels.handles[i].x));
        }
    }

    // A text that stayed where it was, with a change beside it (a handle's
    // pulse, the sweep bar): where it really changes pixels is found once, so
    // that it is drawn again only where it must be. (Handles move only with
    // the setting, which draws the whole picture.)
    using TextDrawing = std::function<void (juce::Graphics&)> (SpectrumView::*) (int);

    auto findInk = [this] (TextInk& known, const juce::String& text, juce::Rectangle<int> area, bool stayed, TextDrawing drawing, int index)
    {
        const auto box = toDevice (QuUI::textInk (area));

        if (stayed && !known.isFor (text, area) && deviceAreas.intersectsRectangle (box))
            known = { text, area, picture.inkOf (box, (this->*drawing) (index)), true };
    };

    for (int i = 0; i < labels.numBands; ++i)
        findInk (readoutInks[i], labels.bands[i].text, labels.bands[i].area, looksTheSame (shown.labels.bands[i], labels.bands[i]), &SpectrumView::readoutTextDrawing, i);

    for (int i = 0; i < labels.numHandles; ++i)
        findInk (handleInks[i], labels.handles[i].text, labels.handles[i].area, true, &SpectrumView::handleTextDrawing, i);

    makeSteps (labels);
    picture.compose (deviceAreas, inserted, cover, steps);

    QuUI::coalesce (dirty, maxRepaintAreas, repaintAreas);

    for (const auto& area : repaintAreas)
        repaint (area);

    rememberShown (setting);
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
void SpectrumView::setBackdrop (juce::Component* parentThatPaintsBehind)
{
    backdrop = parentThatPaintsBehind;
    setOpaque (mode == QuUI::RepaintMode::changedAreas && backdrop != nullptr);
    picture.invalidate();
    repaint();
}

void SpectrumView::backdropChanged()
{
    picture.invalidate();
    repaint();
}

bool SpectrumView::keepsPicture()
{
    // What is behind the view must be known: nothing, or the backdrop (the
    // parent) painted into the picture.
    const auto* parent = getParentComponent();

    if (mode != QuUI::RepaintMode::changedAreas || !(parent == nullptr || parent == backdrop) || getWidth() <= 0 || getHeight() <= 0)
        return false;

    picture.setBackdrop (backdrop);
    return picture.prepare (QuUI::DeviceChain::of (*this));
}

namespace
{
juce::Path roundedOutline (float w, float h)
{
    juce::Path outline;
    outline.addRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    return outline;
}

juce::Colour handleColour (int handle)
{
    return handle == 0 ? bandColours[0].interpolatedWith (bandColours[1], 0.5f)
                       : bandColours[1].interpolatedWith (bandColours[2], 0.5f);
}

juce::ColourGradient areaGradient (float h)
{
    return { juce::Colour (0x3827f3ff), 0.0f, 0.3f * h, juce::Colour (0x0aff3fb4), 0.0f, h, false };
}

juce::ColourGradient lineGradient (float w)
{
    juce::ColourGradient gradient (juce::Colour (0xff9dff3a), 0.0f, 0.0f, juce::Colour (0xffff3fb4), w, 0.0f, false);
    gradient.addColour (0.5, juce::Colour (0xff27f3ff));
    return gradient;
}

/** The three strokes of QuUI::strokeGlow as layers. */
void setGlowLayers (QuUI::CoverageLayer (&glow)[3], const QuUI::CoverageBuilder& shapes, const juce::Path& path, float thickness)
{
    const auto joint = juce::PathStrokeType::curved;
    const auto end = juce::PathStrokeType::rounded;
    const float widths[3] = { thickness * 4.0f, thickness * 2.0f, thickness };

    for (int k = 0; k < 3; ++k)
        glow[k].setCoverage (shapes.stroke (path, juce::PathStrokeType (widths[k], joint, end)));
}

void setGlowColours (QuUI::CoverageLayer (&glow)[3], juce::Colour colour)
{
    glow[0].setColour (colour.withAlpha ((juce::uint8) 0x1a));
    glow[1].setColour (colour.withAlpha ((juce::uint8) 0x38));
    glow[2].setColour (colour);
}
} // namespace

void SpectrumView::makeCurveLayers (const CurvePaths& curvePaths, float w, float h)
{
    const auto& chain = picture.getChain();
    const auto& t = chain.getTransform();
    const QuUI::CoverageBuilder inside{ t, chain.getClipBounds(), layers.roundedClip.get() };

    layers.input.setCoverage (inside.fill (curvePaths.inputStroke));
    layers.input.setColour (juce::Colour (0x2ee9e4ff));

    layers.area.setCoverage (inside.fill (curvePaths.outputArea));
    layers.area.setGradient (areaGradient (h), t);

    // The halo: the clip taken to its outline, then its box filled twice.
    // Filling a box that holds the whole outline through that clip covers
    // exactly the clip, run for run (the clip is already made of the points
    // where its level changes, which is all an intersection keeps), so the
    // clip itself is the coverage of both fills.
    std::shared_ptr<QuUI::CoverageTable> halo = inside.clipTo (curvePaths.halo);
    layers.halo.setCoverage (halo);
    layers.halo.setGradient (lineGradient (w), t);
    layers.haloDark.setCoverage (halo);
    layers.haloDark.setColour (juce::Colour (0x8c0a0612));

    layers.line.setCoverage (inside.fill (curvePaths.lineStroke));
    layers.line.setGradient (lineGradient (w), t);

    layers.curvesStamp = curvePaths.columnsStamp;
}

void SpectrumView::makeSweepLayer (float w, float h)
{
    const auto& chain = picture.getChain();
    const QuUI::CoverageBuilder inside{ chain.getTransform(), chain.getClipBounds(), layers.roundedClip.get() };
    const auto xs = phase * w;
    layers.sweep.setCoverage (inside.fillRect (juce::Rectangle<float> (xs - 60.0f, 0.0f, 60.0f, h)));
    layers.sweep.setGradient (juce::ColourGradient (juce::Colour (0x00000000), xs - 60.0f, 0.0f, juce::Colour (0x0f27f3ff), xs, 0.0f, false), chain.getTransform());
}

void SpectrumView::makeBandLayers (const LabelLayout& labels, float h)
{
    // Each band's tint, and its curtain with the glow along its edge. The
    // curtains are drawn after all tints rather than each after its own: a
    // curtain stays two pixels inside its region, so no pixel has one band's
    // curtain and another's tint, and every pixel gets its layers in the
    // same order.
    const auto& chain = picture.getChain();
    const auto& t = chain.getTransform();
    const QuUI::CoverageBuilder inside{ t, chain.getClipBounds(), layers.roundedClip.get() };

    for (int i = 0; i < 3; ++i)
    {
        layers.tints[i].clear();
        layers.curtains[i].clear();

        for (auto& glow : layers.curtainGlows[i])
            glow.clear();

        if (i >= labels.numBands)
            continue;

        const auto& label = labels.bands[i];
        const auto colour = bandColours[label.band];
        const auto depth = label.depth;

        layers.tints[i].setCoverage (inside.fillRect (juce::Rectangle<float> (label.left, 0.0f, label.right - label.left, h)));
        layers.tints[i].setColour (colour.withAlpha ((juce::uint8) 0x09));

        if (depth > 0.5f)
        {
            layers.curtains[i].setCoverage (inside.fillRect (juce::Rectangle<float> (label.left + 2.0f, 0.0f, label.right - label.left - 4.0f, depth)));
            layers.curtains[i].setGradient (juce::ColourGradient (colour.withAlpha ((juce::uint8) 0x4c), 0.0f, 0.0f, colour.withAlpha ((juce::uint8) 0x05), 0.0f, depth, false), t);

            juce::Path edge;
            edge.startNewSubPath (label.left + 4.0f, depth);
            edge.lineTo (label.right - 4.0f, depth);
            setGlowLayers (layers.curtainGlows[i], inside, edge, 1.5f);
            setGlowColours (layers.curtainGlows[i], colour);
        }
    }
}

void SpectrumView::makeLabelLayers (const LabelLayout& labels)
{
    const auto& chain = picture.getChain();
    const QuUI::CoverageBuilder inside{ chain.getTransform(), chain.getClipBounds(), layers.roundedClip.get() };

    for (int i = 0; i < 3; ++i)
    {
        if (i >= labels.numBands)
        {
            layers.plates[i].clear();
            continue;
        }

        juce::Path plate;
        plate.addRoundedRectangle (labels.bands[i].box.expanded (3.0f, 0.0f), 3.0f);
        layers.plates[i].setCoverage (inside.fill (plate));
        layers.plates[i].setColour (juce::Colour (0xc00a0612));
    }
}

void SpectrumView::makeHandleLayers (const LabelLayout& labels, float h)
{
    const auto& chain = picture.getChain();
    const QuUI::CoverageBuilder inside{ chain.getTransform(), chain.getClipBounds(), layers.roundedClip.get() };

    for (int i = 0; i < labels.numHandles; ++i)
    {
        auto& handle = layers.handles[i];
        const auto x = labels.handles[i].x;
        const auto active = i == hoverHandle || i == dragHandle;

        juce::Path stem;
        stem.startNewSubPath (x, 34.0f);
        stem.lineTo (x, h);
        setGlowLayers (handle.glow, inside, stem, active ? 2.0f : 1.2f);

        juce::Path ring;
        ring.addEllipse (x - 11.0f, 12.0f, 22.0f, 22.0f);
        handle.ring.setCoverage (inside.fill (ring));

        // A circle's outline as juce::Graphics::drawEllipse makes it.
        juce::Path circle;
        const juce::Rectangle<float> circleArea (x - 8.0f, 15.0f, 16.0f, 16.0f);
        circle.addEllipse (circleArea.expanded (1.0f));
        circle.addEllipse (circleArea.reduced (1.0f));
        circle.setUsingNonZeroWinding (false);
        handle.circle.setCoverage (inside.fill (circle));
        handle.circle.setColour (handleColour (i));

        juce::Path dot;
        dot.addEllipse (x - 3.0f, 20.0f, 6.0f, 6.0f);
        handle.dot.setCoverage (inside.fill (dot));
        handle.dot.setColour (juce::Colour (0xffffffff));
    }

    setHandleColours (labels);
}

void SpectrumView::setHandleColours (const LabelLayout& labels)
{
    for (int i = 0; i < labels.numHandles; ++i)
    {
        const auto colour = handleColour (i);
        const auto active = i == hoverHandle || i == dragHandle;
        const auto p = 0.5f + 0.5f * std::sin (phase * juce::MathConstants<float>::twoPi * 3.0f + (float) i);
        setGlowColours (layers.handles[i].glow, colour.withAlpha (active ? 1.0f : 0.6f + 0.25f * p));
        layers.handles[i].ring.setColour (colour.withAlpha (0.25f + 0.2f * p));
    }
}

void SpectrumView::makeSteps (const LabelLayout& labels)
{
    using Step = QuUI::KeptPicture::Step;
    steps.clear();
    inserted.assign (1, &layers.sweep);
    cover.clear();

    for (int i = 0; i < labels.numBands; ++i)
        cover.push_back (&layers.tints[i]);

    auto addLayer = [this] (const QuUI::CoverageLayer& layer, bool fromFilled = false)
    { steps.push_back (Step{ &layer, fromFilled, nullptr, {}, {} }); };

    // The curtains.
    for (int i = 0; i < labels.numBands; ++i)
    {
        addLayer (layers.curtains[i]);

        for (auto& glow : layers.curtainGlows[i])
            addLayer (glow);
    }

    // The curves (the area kept filled over the layers below).
    addLayer (layers.input);
    addLayer (layers.area, true);
    steps.push_back (Step{ &layers.halo, false, &layers.haloDark, {}, {} }); // the halo's gradient, then its dimming
    addLayer (layers.line);

    // Readouts, then handles, in the order paint draws them.
    for (int i = 0; i < labels.numBands; ++i)
    {
        addLayer (layers.plates[i]);
        steps.push_back (Step{ nullptr, false, nullptr, readoutTextDrawing (i), textBounds (readoutInks[i], labels.bands[i].text, labels.bands[i].area) });
    }

    for (int i = 0; i < labels.numHandles; ++i)
    {
        auto& handle = layers.handles[i];

        for (auto& glow : handle.glow)
            addLayer (glow);

        addLayer (handle.ring);
        addLayer (handle.circle);
        addLayer (handle.dot);
        steps.push_back (Step{ nullptr, false, nullptr, handleTextDrawing (i), textBounds (handleInks[i], labels.handles[i].text, labels.handles[i].area) });
    }

    addLayer (layers.border);
}

std::function<void (juce::Graphics&)> SpectrumView::readoutTextDrawing (int band)
{
    return [this, band] (juce::Graphics& g)
    {
        g.reduceClipRegion (roundedOutline ((float) getWidth(), (float) getHeight()));
        g.setFont (labelFont);
        drawReadoutText (g, labelLayout.bands[band]);
    };
}

juce::Rectangle<int> SpectrumView::textBounds (const TextInk& known, const juce::String& text, juce::Rectangle<int> area) const
{
    return known.isFor (text, area) ? known.ink : toDevice (QuUI::textInk (area));
}

std::function<void (juce::Graphics&)> SpectrumView::handleTextDrawing (int handle)
{
    return [this, handle] (juce::Graphics& g)
    {
        g.reduceClipRegion (roundedOutline ((float) getWidth(), (float) getHeight()));
        drawHandleText (g, labelLayout.handles[handle]);
    };
}

void SpectrumView::drawWholePicture (const Setting& setting)
{
    const auto w = (float) setting.width;
    const auto h = (float) setting.height;
    const auto& chain = picture.getChain();
    const auto& t = chain.getTransform();
    const auto view = chain.getClipBounds();

    // The clip every shape inside the panel is filled through, and the
    // outline drawn over everything.
    layers.roundedClip = QuUI::CoverageBuilder{ t, view, nullptr }.clipTo (roundedOutline (w, h));
    layers.border.setCoverage (QuUI::CoverageBuilder{ t, view, nullptr }.stroke (
        [w, h]
        {
            juce::Path border;
            border.addRoundedRectangle (juce::Rectangle<float> (w, h).reduced (0.5f), 8.0f);
            return border;
        }(),
        juce::PathStrokeType (1.0f)));
    layers.border.setColour (juce::Colour (0x7327f3ff));

    const auto& labels = labelsFor (setting);

    // A new chain may put the texts on other device pixels.
    for (auto* known : { &readoutInks[0], &readoutInks[1], &readoutInks[2], &handleInks[0], &handleInks[1] })
        *known = {};

    makeCurveLayers (pathsFor (columnsFor (setting.width, setting.height, setting.sampleRate)), w, h);
    makeSweepLayer (w, h);
    makeBandLayers (labels, h);
    makeLabelLayers (labels);
    makeHandleLayers (labels, h);
    makeSteps (labels);

    // The panel with its grid is the ground, the tints over it the base.
    picture.makeBase ([this, w, h] (juce::Graphics& g)
                      { staticLayer.draw (g, getWidth(), getHeight(), [w, h] (juce::Graphics& lg)
                                          { paintStaticLayers (lg, w, h); }); },
                      cover,
                      &layers.area);
    picture.compose (juce::RectangleList<int> (view), inserted, cover, steps);
    picture.setComplete();
    rememberShown (setting);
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

void SpectrumView::paintSweep (juce::Graphics& g, float phase, float w, float h)
{
    const auto xs = phase * w;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00000000), xs - 60.0f, 0.0f, juce::Colour (0x0f27f3ff), xs, 0.0f, false));
    g.fillRect (xs - 60.0f, 0.0f, 60.0f, h);
}

void SpectrumView::paintBands (juce::Graphics& g, const LabelLayout& labels, float h)
{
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
}

void SpectrumView::drawReadoutText (juce::Graphics& g, const BandLabel& label)
{
    g.setColour (bandColours[label.band].withAlpha ((juce::uint8) 0xd9));
    g.drawText (label.text, label.area, juce::Justification::left, true);
}

void SpectrumView::drawHandleText (juce::Graphics& g, const HandleLabel& handle)
{
    g.setFont (labelFont);
    g.setColour (juce::Colour (0xffe9e4ff));
    g.drawText (handle.text, handle.area, juce::Justification::left, true);
}

void SpectrumView::paintBackdrop (juce::Graphics& g)
{
    if (backdrop == nullptr || !isOpaque())
        return;

    juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (-getPosition());
    backdrop->paint (g);
}

void SpectrumView::paint (juce::Graphics& g)
{
    if (mode == QuUI::RepaintMode::changedAreas && keepsPicture())
    {
        // Parameters are read now, as the picture is shown: a change since the
        // last tick draws it all again.
        const auto setting = currentSetting();

        if (!picture.isComplete() || !shown.valid || !(shown.setting == setting))
            drawWholePicture (setting);

        if (picture.blit (g, repaintAreas))
            return;
    }

    paintBackdrop (g);
    paintReference (g);
}

void SpectrumView::paintReference (juce::Graphics& g)
{
    // Parameters and the rate are read now, as the picture is drawn.
    const auto setting = currentSetting();
    const auto W = setting.width;
    const auto H = setting.height;
    const auto w = (float) W;
    const auto h = (float) H;
    const auto sr = setting.sampleRate;

    // The panel, its glow, the grid and the scale labels depend only on the size,
    // yet the glow alone was the largest fill of every frame.
    staticLayer.draw (g, W, H, [w, h] (juce::Graphics& lg)
                      { paintStaticLayers (lg, w, h); });

    {
        juce::Graphics::ScopedSaveState clipState (g);
        g.reduceClipRegion (roundedOutline (w, h));

        // Sweep bar, and the band regions with their gain-reduction curtains
        paintSweep (g, phase, w, h);
        const auto labels = layoutLabels (w, h, setting.threeBand, setting.x1, setting.x2, bandGr);
        paintBands (g, labels, h);

        if (W > 0)
        {
            const auto joint = juce::PathStrokeType::curved;
            const auto butt = juce::PathStrokeType::butt;
            const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

            // Input spectrum
            g.setColour (juce::Colour (0x2ee9e4ff));
            g.strokePath (buildCurvePath (inputCurve, false, sr), juce::PathStrokeType (1.0f));

            // Output area
            g.setGradientFill (areaGradient (h));
            g.fillPath (buildCurvePath (outputCurve, true, sr));

            // Output line: a wide gradient stroke dimmed to a halo, then the thin line
            const auto line = buildCurvePath (outputCurve, false, sr);

            // Both wide passes fill the same outline, so it is made once.
            juce::Path halo;
            juce::PathStrokeType (5.0f, joint, butt).createStrokedPath (halo, line, {}, scale);

            {
                // Clipping to the outline scans it once for both fills.
                juce::Graphics::ScopedSaveState haloState (g);
                g.reduceClipRegion (halo);
                const auto haloBounds = halo.getBounds().getSmallestIntegerContainer().expanded (1);
                g.setGradientFill (lineGradient (w));
                g.fillRect (haloBounds);
                g.setColour (juce::Colour (0x8c0a0612));
                g.fillRect (haloBounds);
            }

            g.setGradientFill (lineGradient (w));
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
            drawReadoutText (g, label);
        }

        // Crossover handles
        for (int i = 0; i < labels.numHandles; ++i)
        {
            const auto& handle = labels.handles[i];
            const auto x = handle.x;
            const auto colour = handleColour (i);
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

            drawHandleText (g, handle);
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
    picture.invalidate();
    repaint();
}

void SpectrumView::mouseExit (const juce::MouseEvent&)
{
    hoverHandle = -1;
    picture.invalidate();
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
