/*
 * Paints the static backdrop of the editor (gradients, dot grid, title, panels and labels) through
 * an image cached on the canvas. Each paint takes a snapshot of the inputs, compares it with the
 * one the cached image belongs to, and drops that image when they differ. The layer is then drawn,
 * with the full painting handed to it as a callback. Two helpers turn the crossover values into
 * the range text of the band panels.
 */
#include "editor/BackgroundPainting.h"

#include "core/JuceCompat.h"
#include "editor/CachedLayer.h"
#include "editor/LookAndFeel.h"
#include "editor/QuelaraEditor.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

// From 1000 up the value is divided by 1000 and kept to one decimal, so 2500 gives "2.5k", while
// 120.4 rounds to "120".
juce::String formatRangeFrequency (float hz)
{
    if (hz >= 1000.0f)
        return juce::String ((double) hz / 1000.0, 1) + "k";

    return juce::String ((int) std::lround (hz));
}

// With x1 = 120 and x2 = 2500, three bands read "20 - 120 Hz", "120 - 2.5k Hz" and "2.5k - 20k
// Hz". With two bands the top one starts at x1, giving "120 - 20k Hz", and x2 is not used.
juce::String bandRangeText (int band, bool threeBands, float x1, float x2)
{
    switch (band)
    {
        case 0:
            return "20 - " + formatRangeFrequency (x1) + " Hz";
        case 1:
            return threeBands ? formatRangeFrequency (x1) + " - " + formatRangeFrequency (x2) + " Hz"
                              : juce::String ("OFF IN 2-BAND MODE");
        default:
            return formatRangeFrequency (threeBands ? x2 : x1) + " - 20k Hz";
    }
}

// Editor state read here must also be in BackgroundKey, or a change to it would leave the old
// image on screen.
void paintEditorBackgroundLayers (juce::Graphics& g, const QuelaraEditor& editor)
{
    auto& apvts = editor.quelara.apvts;
    const auto rawValue = [&apvts] (const char* id)
    {
        // An unknown id gives a null pointer and reads as 0, which for "bands" means two-band
        // mode.
        const auto* value = apvts.getRawParameterValue (id);
        return value != nullptr ? value->load() : 0.0f;
    };

    const bool threeBands = rawValue ("bands") > 0.5f;
    const float x1 = rawValue ("x1");
    const float x2 = rawValue ("x2");

    g.fillAll (juce::Colour (0xff0a0612));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a0d2e), 590.0f, 0.0f,
                                             juce::Colour (0xff0a0612), 590.0f, 468.0f, false));
    g.fillRect (0, 0, 1180, 780);

    g.setColour (juce::Colour (0x12a16bff));

    for (int y = 8; y <= 779; y += 16)
        for (int x = 8; x < 1180; x += 16)
            g.fillRect (x, y, 1, 1);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x80ff3fb4), 0.0f, 62.0f,
                                             juce::Colour (0x8027f3ff), 1180.0f, 62.0f, false));
    g.fillRect (0, 61, 1180, 1);

    if (editor.logo.isValid())
    {
        // The width scales by the same factor as the height, so a 200 by 100 logo is drawn 92 by
        // 46.
        const float w = (float) editor.logo.getWidth() * 46.0f / (float) editor.logo.getHeight();
        g.drawImage (editor.logo, { 12.0f, 8.0f, w, 46.0f }, juce::RectanglePlacement::centred);
    }

    QuUI::drawGlowText (g, "QUELARA", { 150.0f, 8.0f, 320.0f, 34.0f }, juce::Colour (0xffff3fb4), 31.0f,
                        juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xd927f3ff));
    g.setFont (juce::FontOptions (10.5f, juce::Font::bold));
    g.drawText ("MULTIBAND MASTERING DYNAMICS", juce::Rectangle<float> (152.0f, 40.0f, 320.0f, 14.0f),
                juce::Justification::left, true);

    g.setColour (juce::Colour (0xff6d6488));
    g.setFont (juce::FontOptions (10.0f, juce::Font::bold));
    g.drawText ("OVERSAMPLE", juce::Rectangle<float> (864.0f, 4.0f, 120.0f, 12.0f), juce::Justification::left, true);

    static const char* const bandNames[3] = { "LOW", "MID", "HIGH" };
    const juce::Colour bandColours[3] = { juce::Colour (0xff9dff3a), juce::Colour (0xff27f3ff),
                                          juce::Colour (0xffff3fb4) };

    for (int b = 0; b < 3; ++b)
    {
        // The panels start at x = 14, 401 and 788 with gaps of 9, and the last ends at 1166, level
        // with the OUTPUT panel below.
        const juce::Rectangle<float> panel ((float) (14 + 387 * b), 368.0f, 378.0f, 236.0f);
        const auto accent = (b == 1 && !threeBands) ? juce::Colour (0xff6d6488) : bandColours[b];

        QuUI::drawPanel (g, panel, accent, juce::String (bandNames[b]) + " BAND");

        g.setColour (juce::Colour (0x8ce9e4ff));
        g.setFont (juce::FontOptions (11.0f, juce::Font::plain));
        g.drawText (bandRangeText (b, threeBands, x1, x2),
                    juce::Rectangle<float> ((float) (192 + 387 * b), 374.0f, 186.0f, 16.0f),
                    juce::Justification::right, true);
    }

    struct Section
    {
        const char* title;
        juce::Rectangle<float> area;
        juce::uint32 accent;
    };

    const Section sections[] = { { "GLOBAL", { 14.0f, 612.0f, 330.0f, 132.0f }, 0xff27f3ff },
                                 { "COLOR", { 352.0f, 612.0f, 262.0f, 132.0f }, 0xffffb02e },
                                 { "LIMITER", { 622.0f, 612.0f, 358.0f, 132.0f }, 0xffa16bff },
                                 { "OUTPUT", { 988.0f, 612.0f, 178.0f, 132.0f }, 0xffff3fb4 } };

    for (const auto& section : sections)
        QuUI::drawPanel (g, section.area, juce::Colour (section.accent), section.title);

    g.setColour (juce::Colour (0xff6d6488));
    g.setFont (juce::FontOptions (10.0f, juce::Font::bold));
    // This label lies inside the COLOR panel (x 530 to 610 of 352 to 614), so it has to follow the
    // loop that draws the panels.
    g.drawText ("CHARACTER", juce::Rectangle<float> (530.0f, 644.0f, 80.0f, 12.0f), juce::Justification::centred, true);

    g.setFont (juce::FontOptions (10.5f, juce::Font::bold));

    for (const auto* knob : editor.knobs)
    {
        const auto& slider = knob->slider;
        // The cast selects the overload taking alpha as 0 to 255 rather than the float one taking
        // 0 to 1. Enabled knobs get 230 of 255, about 90%, disabled ones 76, about 30%.
        g.setColour (knob->colour.withAlpha ((juce::uint8) (slider.isEnabled() ? 0xe6 : 0x4c)));
        const auto b = slider.getBounds();
        // Slider bounds are relative to the slider's parent, so the label lands under its knob
        // only if that parent shares the painting's origin.
        g.drawText (knob->label, juce::Rectangle<int> (b.getX() - 10, b.getBottom() - 1, b.getWidth() + 20, 12),
                    juce::Justification::centred, true);
    }
}

namespace
{
/** Everything the painting reads besides the size and scale: the three
    parameters, the logo and each knob's label, colour, bounds and enabled state. */
struct BackgroundKey
{
    struct KnobState
    {
        juce::String label;
        juce::uint32 colour = 0;
        juce::Rectangle<int> bounds;
        bool enabled = false;

        bool operator== (const KnobState& other) const
        {
            return label == other.label && colour == other.colour && bounds == other.bounds && enabled == other.enabled;
        }
    };

    float parameters[3] = {};
    // Serves as an identity only: it is compared as an address and not dereferenced.
    const void* logoPixels = nullptr;
    std::vector<KnobState> knobs;

    bool operator== (const BackgroundKey& other) const
    {
        return std::equal (std::begin (parameters), std::end (parameters), std::begin (other.parameters)) && logoPixels == other.logoPixels && knobs == other.knobs;
    }
};

/** The kept background, with everything it was painted from. */
struct BackgroundCache : public juce::ReferenceCountedObject
{
    QuUI::CachedLayer layer;
    // Must change only together with an invalidated layer, since it describes what the kept image
    // shows.
    BackgroundKey key;
};

const juce::Identifier backgroundCacheProperty ("quelaraBackgroundCache");

/** Reads the key from the editor. */
void readBackgroundKey (const QuelaraEditor& editor, BackgroundKey& key)
{
    auto& apvts = editor.quelara.apvts;
    int i = 0;

    // Fills the three slots in this order, so another id here needs a larger parameters array.
    for (const auto* id : { "bands", "x1", "x2" })
    {
        const auto* value = apvts.getRawParameterValue (id);
        // The fallback of 0 matches the painter's, so the key holds the values that get painted.
        key.parameters[i++] = value != nullptr ? value->load() : 0.0f;
    }

    key.logoPixels = editor.logo.isValid() ? static_cast<const void*> (editor.logo.getPixelData()) : nullptr;
    key.knobs.resize ((size_t) editor.knobs.size());

    for (int k = 0; k < editor.knobs.size(); ++k)
    {
        const auto* knob = editor.knobs[k];
        auto& state = key.knobs[(size_t) k];
        state.label = knob->label;
        state.colour = knob->colour.getARGB();
        state.bounds = knob->slider.getBounds();
        state.enabled = knob->slider.isEnabled();
    }
}
} // namespace

void paintEditorBackground (juce::Graphics& g, const QuelaraEditor& editor)
{
    // The background changes only with the band count, the crossovers, the
    // knob labels' states and the scale, but it is painted for every repaint
    // of every view on the canvas. It is kept as an image at device
    // resolution and copied pixel for pixel.
    auto& properties = const_cast<QuelaraEditor&> (editor).canvas.getProperties();
    // A missing property and an object of another type both give null here, and both lead to a new
    // cache.
    auto* cache = dynamic_cast<BackgroundCache*> (properties[backgroundCacheProperty].getObject());

    if (cache == nullptr)
    {
        cache = new BackgroundCache();
        // The var takes a counted reference, so the canvas's properties keep the cache alive
        // between paints and the raw pointer stays valid below.
        properties.set (backgroundCacheProperty, juce::var (cache));
    }

    // The key is read on every paint (every repaint of any view on the canvas
    // paints the background under it), so it is kept cheap to read and compare.
    BackgroundKey key;
    readBackgroundKey (editor, key);

    if (!(cache->key == key))
    {
        cache->layer.invalidate();
        cache->key = std::move (key);
    }

    // The size is passed here because the key does not hold it. The callback captures the editor
    // by reference, so it must not be used after the editor is gone.
    cache->layer.draw (g,
                       QuelaraEditor::logicalWidth,
                       QuelaraEditor::logicalHeight,
                       [&editor] (juce::Graphics& lg)
                       { paintEditorBackgroundLayers (lg, editor); });
}
