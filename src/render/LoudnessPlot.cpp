/*
 * Draws a LoudnessHistory as a plot, either on a JUCE graphics context or as SVG text. sceneFor
 * turns the history into a flat list of shapes in drawing order, using the areas and scales from
 * layoutFor; paint() and svg() only translate that list, so both outputs have the same content.
 * render() paints into an image, and write() picks the format by file extension and replaces the
 * target once the new file is complete.
 */
#include "LoudnessPlot.h"

#include "core/JuceCompat.h"

#include <cmath>

namespace qrender
{
namespace LoudnessPlot
{
namespace
{
/** One thing the plot is made of, drawn the same way on a graphics context
    and in SVG. */
struct Shape
{
    enum class Kind
    {
        fill,   // a filled polygon (a rectangle is one)
        stroke, // an open line through the points
        dashed, // the same, dashed
        text    // text in a box
    };

    // Text uses the box, the justification and the font fields; the other kinds use the points,
    // and only lines use the thickness. Fields a kind does not use keep their defaults.
    Kind kind = Kind::stroke;
    juce::Colour colour;
    float thickness = 1.0f;
    std::vector<juce::Point<float>> points;
    juce::String text;
    float fontHeight = 13.0f;
    bool bold = false;
    juce::Rectangle<float> box;
    juce::Justification justification = juce::Justification::centredLeft;
};

// Clockwise from the top left, without repeating the first corner. A fill closes itself, but an
// outline drawn as a stroke needs that corner added.
std::vector<juce::Point<float>> corners (juce::Rectangle<float> r)
{
    return { r.getTopLeft(), r.getTopRight(), r.getBottomRight(), r.getBottomLeft() };
}

juce::String timeText (double seconds)
{
    // Rounding comes before the split into minutes and seconds, so 59.7 s reads "1:00" and not
    // "0:60".
    const auto whole = (int) std::lround (seconds);
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::String levelText (double value, int decimals)
{
    // The sign is decided after rounding: -14.23 with one decimal gives "-14.2", but -0.04 gives
    // "0.0" and not "-0.0".
    const auto text = juce::String (std::abs (value), decimals);
    return (value < 0.0 && text.getDoubleValue() != 0.0 ? "-" : "") + text;
}

/** A tick spacing in seconds that gives about `wanted` ticks. */
double tickSpacing (double seconds, int wanted)
{
    // The list must ascend, because the first spacing that fits is taken. For 240 s and 12 wanted,
    // 15 s would make 16 intervals, so 30 s with 8 is chosen.
    static const double spacings[] = { 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600 };

    for (auto spacing : spacings)
        if (seconds / spacing <= wanted)
            return spacing;

    // With 12 wanted, this is reached only by files longer than twelve hours.
    return 7200.0;
}

// Later shapes cover earlier ones, so the order here is part of the picture: background, grid,
// reduction, overs, curves, integrated values, then title and legend.
std::vector<Shape> sceneFor (const LoudnessHistory& history, juce::Rectangle<float> area)
{
    const auto layout = layoutFor (history, area);
    const auto& loud = layout.loudness;
    const auto& strip = layout.reduction;
    std::vector<Shape> scene;

    const auto add = [&scene] (Shape::Kind kind, juce::uint32 colour, std::vector<juce::Point<float>> points, float thickness = 1.0f)
    {
        Shape s;
        s.kind = kind;
        s.colour = juce::Colour (colour);
        s.points = std::move (points);
        s.thickness = thickness;
        scene.push_back (std::move (s));
    };

    const auto addText = [&scene] (const juce::String& text, juce::Rectangle<float> box, juce::uint32 colour, juce::Justification justification, float height = 13.0f, bool bold = false)
    {
        Shape s;
        s.kind = Shape::Kind::text;
        s.colour = juce::Colour (colour);
        s.text = text;
        s.box = box;
        s.justification = justification;
        s.fontHeight = height;
        s.bold = bold;
        scene.push_back (std::move (s));
    };

    add (Shape::Kind::fill, backgroundColour, corners (area));

    // The loudness grid: every 6 LU, labelled on the left.
    for (float lufs = layout.topLufs; lufs >= layout.bottomLufs - 0.01f; lufs -= 6.0f)
    {
        // layoutFor makes both ends of the scale multiples of 6, so 0 to -54 gives ten lines. The
        // small margin in the loop condition keeps the lowest one.
        const auto y = layout.yOfLufs (lufs);
        add (Shape::Kind::stroke, gridColour, { { loud.getX(), y }, { loud.getRight(), y } });
        addText (levelText (lufs, 0), { area.getX(), y - 8.0f, loud.getX() - area.getX() - 8.0f, 16.0f }, textColour, juce::Justification::centredRight, 12.0f);
    }

    // The time grid, labelled below the strip.
    const double spacing = tickSpacing (layout.seconds, 12);

    // The margin keeps the tick at the very end when the length is a rounding error short of it.
    for (double t = 0.0; t <= layout.seconds + 1.0e-9; t += spacing)
    {
        // One x serves the loudness area and the strip, so a moment lines up in both.
        const auto x = layout.xOf (t);
        add (Shape::Kind::stroke, gridColour, { { x, loud.getY() }, { x, loud.getBottom() } });
        add (Shape::Kind::stroke, gridColour, { { x, strip.getY() }, { x, strip.getBottom() } });
        // The box is 60 wide and centred on the tick, which puts the middle of the label under its
        // line.
        addText (timeText (t), { x - 30.0f, strip.getBottom() + 4.0f, 60.0f, 16.0f }, textColour, juce::Justification::centredTop, 12.0f);
    }

    add (Shape::Kind::stroke, gridColour, corners (loud), 1.0f);
    // Strokes are open lines; the first corner again draws the left edge.
    scene.back().points.push_back (loud.getTopLeft());
    add (Shape::Kind::stroke, gridColour, corners (strip), 1.0f);
    scene.back().points.push_back (strip.getTopLeft());

    // The limiter's gain reduction, hanging from the strip's top.
    if (!history.reduction.empty())
    {
        // The outline starts on the strip's top edge, follows the reduction as a staircase and
        // returns to the top, where the fill closes it.
        std::vector<juce::Point<float>> shape{ { layout.xOf (0.0), strip.getY() } };

        for (size_t i = 0; i < history.reduction.size(); ++i)
        {
            // secondsAt() gives the end of a step, so step 4 is drawn from 0.4 s to 0.5 s, with
            // both points at the same depth.
            const auto y = layout.yOfReduction (history.reduction[i]);
            shape.push_back ({ layout.xOf (history.secondsAt (i) - LoudnessHistory::step), y });
            shape.push_back ({ layout.xOf (history.secondsAt (i)), y });
        }

        shape.push_back ({ layout.xOf (history.secondsAt (history.reduction.size() - 1)), strip.getY() });
        // Masking keeps the colour and replaces its alpha: 0xb0 is about 69 % opaque, so the time
        // grid shows through.
        add (Shape::Kind::fill, (reductionColour & 0x00ffffff) | 0xb0000000, shape);
    }

    // The cast loses nothing, since layoutFor makes maxReduction a whole multiple of 3.
    addText ("LIMITER GAIN REDUCTION (0 to " + juce::String ((int) layout.maxReduction) + " dB)", { strip.getX() + 8.0f, strip.getY() + 2.0f, 400.0f, 16.0f }, reductionColour, juce::Justification::centredLeft, 12.0f, true);

    // The overs: a line through the loudness area and a mark on its top.
    for (const auto t : history.overs)
    {
        const auto x = layout.xOf (t);
        // The line is half transparent and the curves are drawn later, so they stay readable where
        // an over crosses them.
        add (Shape::Kind::stroke, (overColour & 0x00ffffff) | 0x80000000, { { x, loud.getY() }, { x, loud.getBottom() } }, 1.5f);
        add (Shape::Kind::fill, overColour, { { x - 5.0f, loud.getY() - 9.0f }, { x + 5.0f, loud.getY() - 9.0f }, { x, loud.getY() - 1.0f } });
    }

    // The curves: mix under master, broken where nothing passes the gate.
    const auto curve = [&] (const std::vector<float>& values, juce::uint32 colour, float thickness)
    {
        // Collects neighbouring finite points until a gap or the end of the curve.
        std::vector<juce::Point<float>> run;

        const auto flush = [&]
        {
            // A single point between two gaps makes no line and is dropped.
            if (run.size() > 1)
                add (Shape::Kind::stroke, colour, run, thickness);

            run.clear();
        };

        for (size_t i = 0; i < values.size(); ++i)
        {
            if (!std::isfinite (values[i]))
            {
                flush();
                continue;
            }

            // Values below the scale run along the bottom edge instead of breaking the curve; only
            // silence makes a gap.
            run.push_back ({ layout.xOf (history.secondsAt (i)), layout.yOfLufs (juce::jmax (values[i], layout.bottomLufs)) });
        }

        // The last run usually has no gap after it, so it has to be drawn here.
        flush();
    };

    // Mix first, so that the master lies on top where they cross.
    curve (history.mix, mixColour, 1.5f);
    curve (history.master, masterColour, 2.0f);

    // The integrated values, as dashed lines with their figures.
    const auto integrated = [&] (double value, juce::uint32 colour, const juce::String& name, float labelOffset)
    {
        // Without an integrated value there is neither a line nor a label.
        if (!std::isfinite (value))
            return;

        const auto y = layout.yOfLufs (juce::jmax ((float) value, layout.bottomLufs));
        add (Shape::Kind::dashed, colour, { { loud.getX(), y }, { loud.getRight(), y } }, 1.2f);

        // On a dark plate, over whatever curve runs there.
        const auto label = name + " integrated " + levelText (value, 1) + " LUFS";
        // The scene is built without font metrics, so the width is an estimate of 0.62 of the font
        // height per character. "MASTER integrated -14.2 LUFS" has 28 characters and gets about
        // 234.
        const auto width = 0.62f * 13.0f * (float) label.length() + 8.0f;
        // The text ends 8 left of the area's edge; the plate starts at the estimated beginning of
        // the text and reaches 4 past its end.
        add (Shape::Kind::fill, (backgroundColour & 0x00ffffff) | 0xc0000000, corners ({ loud.getRight() - 8.0f - width, y + labelOffset, width + 4.0f, 16.0f }));
        addText (label, { loud.getRight() - 300.0f, y + labelOffset, 292.0f, 16.0f }, colour, juce::Justification::centredRight, 13.0f, true);
    };

    // The louder value gets its label above its line and the other below, so the two labels stay
    // apart even when the lines coincide. At -18 the 16 high box ends 2 above the line.
    const bool masterAbove = history.masterIntegrated >= history.mixIntegrated;
    integrated (history.mixIntegrated, mixColour, "MIX", masterAbove ? 2.0f : -18.0f);
    integrated (history.masterIntegrated, masterColour, "MASTER", masterAbove ? -18.0f : 2.0f);

    // The title and the legend.
    const float top = area.getY() + 6.0f;
    // The legend stands at fixed distances from the loudness area's left edge. Its sample lines
    // lie at top + 9, the middle of the 18 high text boxes.
    addText ("SHORT-TERM LOUDNESS (LUFS)", { loud.getX(), top, 260.0f, 18.0f }, textColour, juce::Justification::centredLeft, 14.0f, true);
    add (Shape::Kind::stroke, mixColour, { { loud.getX() + 270.0f, top + 9.0f }, { loud.getX() + 294.0f, top + 9.0f } }, 2.0f);
    addText ("MIX", { loud.getX() + 300.0f, top, 50.0f, 18.0f }, mixColour, juce::Justification::centredLeft, 13.0f, true);
    add (Shape::Kind::stroke, masterColour, { { loud.getX() + 350.0f, top + 9.0f }, { loud.getX() + 374.0f, top + 9.0f } }, 2.0f);
    addText ("MASTER", { loud.getX() + 380.0f, top, 80.0f, 18.0f }, masterColour, juce::Justification::centredLeft, 13.0f, true);

    // The figure counts steps over the ceiling, not separate peaks: three neighbouring steps count
    // as 3.
    const auto oversText = history.overs.empty() ? juce::String ("no true-peak over " + levelText (history.ceilingDb, 1) + " dBTP")
                                                 : juce::String ((int) history.overs.size()) + " x true peak over the " + levelText (history.ceilingDb, 1) + " dBTP ceiling";
    add (Shape::Kind::fill, overColour, { { loud.getX() + 470.0f, top + 4.0f }, { loud.getX() + 480.0f, top + 4.0f }, { loud.getX() + 475.0f, top + 13.0f } });
    addText (oversText, { loud.getX() + 486.0f, top, 320.0f, 18.0f }, overColour, juce::Justification::centredLeft, 13.0f, true);

    return scene;
}

juce::String svgColour (juce::Colour c)
{
    // toDisplayString (false) leaves out the alpha, which svg() writes as a separate opacity
    // attribute.
    return "#" + c.toDisplayString (false).toLowerCase();
}

juce::String svgNumber (float value)
{
    // A tenth of a unit is fine enough for the drawing and keeps long curves compact.
    return juce::String (value, 1);
}
} // namespace

//==============================================================================
float Layout::xOf (double time) const
{
    // A layout without a length maps every time to the left edge instead of dividing by zero.
    return loudness.getX() + (float) (seconds > 0.0 ? time / seconds : 0.0) * loudness.getWidth();
}

float Layout::yOfLufs (float lufs) const
{
    // The limits are passed to jmap from top to bottom because y grows downwards: on a scale of 0
    // to -54, -27 lands halfway. Values outside are held at the edge.
    return juce::jmap (juce::jlimit (bottomLufs, topLufs, lufs), topLufs, bottomLufs, loudness.getY(), loudness.getBottom());
}

float Layout::yOfReduction (float db) const
{
    // No reduction lies on the strip's top edge and deeper reduction further down.
    return juce::jmap (juce::jlimit (0.0f, maxReduction, db), 0.0f, maxReduction, reduction.getY(), reduction.getBottom());
}

Layout layoutFor (const LoudnessHistory& history, juce::Rectangle<float> area)
{
    Layout layout;
    auto inner = area;
    // Each call cuts a piece off inner, so the order matters. The margins hold the level labels on
    // the left, the title on top and the time labels below. An area of 800 by 400 leaves 730 by
    // 338, of which the loudness takes 250.12 and, after a gap of 10, the strip 77.88.
    inner.removeFromLeft (52.0f);
    inner.removeFromRight (18.0f);
    inner.removeFromTop (36.0f);
    inner.removeFromBottom (26.0f);
    layout.loudness = inner.removeFromTop (inner.getHeight() * 0.74f);
    inner.removeFromTop (10.0f);
    layout.reduction = inner;
    // At least one step, so that the time axis has a length even for an empty history.
    layout.seconds = juce::jmax (history.seconds, LoudnessHistory::step);

    // The scale: 0 to -54 LUFS, wider when the figures are outside it.
    float highest = -HUGE_VALF, lowestIntegrated = HUGE_VALF;

    for (const auto* values : { &history.mix, &history.master })
        for (auto v : *values)
            if (std::isfinite (v))
                highest = juce::jmax (highest, v);

    // The integrated values set the lower end rather than the quietest point, so a fade-out does
    // not squeeze the rest of the plot.
    for (const auto v : { history.mixIntegrated, history.masterIntegrated })
        if (std::isfinite (v))
            lowestIntegrated = juce::jmin (lowestIntegrated, (float) v);

    // A highest point of 2.1 gives a top of 6, and -7.3 would give -6 but is raised to 0. With no
    // finite point the -inf ends up at 0 as well.
    layout.topLufs = juce::jlimit (0.0f, 24.0f, 6.0f * std::ceil (highest / 6.0f));
    // Leaves at least 12 LU below the quieter integrated value: -50 gives -62, rounded down to
    // -66. With no finite value the limit puts the bottom at -54.
    layout.bottomLufs = juce::jlimit (-120.0f, -54.0f, 6.0f * std::floor ((lowestIntegrated - 12.0f) / 6.0f));

    float deepest = 0.0f;

    for (auto r : history.reduction)
        deepest = juce::jmax (deepest, r);

    // Rounded up to a multiple of 3, and at least 6, so that slight reduction still looks slight:
    // 7.2 dB gives a strip of 9 dB.
    layout.maxReduction = juce::jmax (6.0f, 3.0f * std::ceil (deepest / 3.0f));
    return layout;
}

void paint (juce::Graphics& g, juce::Rectangle<float> area, const LoudnessHistory& history)
{
    for (const auto& s : sceneFor (history, area))
    {
        g.setColour (s.colour);

        switch (s.kind)
        {
            case Shape::Kind::fill:
            {
                juce::Path path;
                // Taking the first point relies on sceneFor giving each fill and line at least two
                // points.
                path.startNewSubPath (s.points.front());

                for (size_t i = 1; i < s.points.size(); ++i)
                    path.lineTo (s.points[i]);

                path.closeSubPath();
                g.fillPath (path);
                break;
            }
            case Shape::Kind::stroke:
            case Shape::Kind::dashed:
            {
                juce::Path path;
                path.startNewSubPath (s.points.front());

                for (size_t i = 1; i < s.points.size(); ++i)
                    path.lineTo (s.points[i]);

                juce::PathStrokeType stroke (s.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

                if (s.kind == Shape::Kind::dashed)
                {
                    const float dashes[] = { 6.0f, 4.0f };
                    juce::Path dashed;
                    // createDashedStroke returns the outline of the dashes, which is why the
                    // result is filled and not stroked. The 6 and 4 match the dash pattern in
                    // svg().
                    stroke.createDashedStroke (dashed, path, dashes, 2);
                    g.fillPath (dashed);
                }
                else
                {
                    g.strokePath (path, stroke);
                }

                break;
            }
            case Shape::Kind::text:
                g.setFont (juce::FontOptions (s.fontHeight, s.bold ? juce::Font::bold : juce::Font::plain));
                // The last argument turns off the ellipsis, so a text that is too long for its box
                // is not shortened with dots.
                g.drawText (s.text, s.box, s.justification, false);
                break;
        }
    }
}

juce::Image render (const LoudnessHistory& history, int width, int height)
{
    // The software image type keeps the pixels in ordinary memory instead of the platform's native
    // image type.
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    paint (g, { 0.0f, 0.0f, (float) width, (float) height }, history);
    return image;
}

juce::String svg (const LoudnessHistory& history, int width, int height)
{
    juce::String out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"sans-serif\">\n";

    for (const auto& s : sceneFor (history, { 0.0f, 0.0f, (float) width, (float) height }))
    {
        const auto colour = svgColour (s.colour);
        const auto opacity = s.colour.getFloatAlpha();
        // Opacity is written as its own attribute, to three decimals: an alpha of 0x80 becomes
        // 0.502.
        const auto opacityText = opacity < 1.0f ? juce::String (opacity, 3) : juce::String ("1");

        if (s.kind == Shape::Kind::text)
        {
            // SVG text has no box, so the justification becomes an anchor: the x of the box's
            // right edge, centre or left edge, with the matching text-anchor below.
            const bool right = s.justification.testFlags (juce::Justification::right);
            const bool centred = s.justification.testFlags (juce::Justification::horizontallyCentred);
            const bool top = s.justification.testFlags (juce::Justification::top);
            const auto x = right ? s.box.getRight() : (centred ? s.box.getCentreX() : s.box.getX());
            // SVG places text by its baseline. Text at the top goes one font height down; other
            // text is centred by eye with 0.35 of the height: a box from 100 to 116 with a 12 high
            // font puts the baseline at 112.2.
            const auto y = top ? s.box.getY() + s.fontHeight : s.box.getCentreY() + s.fontHeight * 0.35f;
            // The ampersand has to be replaced first, or the ones in "&lt;" and "&gt;" would be
            // escaped again.
            out << "  <text x=\"" << svgNumber (x) << "\" y=\"" << svgNumber (y) << "\" font-size=\"" << svgNumber (s.fontHeight)
                << "\"" << (s.bold ? " font-weight=\"bold\"" : "") << " text-anchor=\"" << (right ? "end" : (centred ? "middle" : "start"))
                << "\" fill=\"" << colour << "\" fill-opacity=\"" << opacityText << "\">" << s.text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;") << "</text>\n";
            continue;
        }

        juce::String points;

        for (const auto& p : s.points)
            points << svgNumber (p.x) << "," << svgNumber (p.y) << " ";

        // A polygon closes itself, as paint() does for fills. A polyline needs fill="none",
        // because SVG would otherwise fill the area it spans with black.
        if (s.kind == Shape::Kind::fill)
            out << "  <polygon points=\"" << points.trimEnd() << "\" fill=\"" << colour << "\" fill-opacity=\"" << opacityText << "\"/>\n";
        else
            out << "  <polyline points=\"" << points.trimEnd() << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-opacity=\"" << opacityText
                << "\" stroke-width=\"" << svgNumber (s.thickness) << "\"" << (s.kind == Shape::Kind::dashed ? " stroke-dasharray=\"6,4\"" : "") << "/>\n";
    }

    out << "</svg>\n";
    return out;
}

bool isPlotFile (const juce::String& name)
{
    // Looks only at the name, ignoring case; the file need not exist, and a relative name is
    // accepted.
    return juce::File::createFileWithoutCheckingPath (name).hasFileExtension ("png;svg");
}

bool write (const LoudnessHistory& history, const juce::File& file)
{
    // A temporary file beside the target takes the data. On each early return its destructor
    // deletes it, and an existing plot stays as it was.
    juce::TemporaryFile temporary (file);

    if (file.hasFileExtension ("svg"))
    {
        if (!temporary.getFile().replaceWithText (svg (history), false, false, "\n"))
            return false;
    }
    else
    {
        juce::FileOutputStream out (temporary.getFile());

        if (out.failedToOpen() || !juce::PNGImageFormat().writeImageToStream (render (history), out))
            return false;

        // Part of the data can still be in the stream's buffer; flushing first lets the status
        // show a write that fails only now, such as on a full disk.
        out.flush();

        if (out.getStatus().failed())
            return false;
    } // the stream closes here, before the file moves

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace LoudnessPlot
} // namespace qrender
