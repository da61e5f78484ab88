// The coverage table against the framework's edge table: for the same shape,
// clip and transform, iterating either must deliver the same calls (rows,
// pixels, runs and levels) in the same order, since the renderer's fillers
// turn each call into pixels with its own arithmetic.

#include "views/CoverageTable.h"

#include "TableCalls.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace
{
using vtest::callsOf;

void expectSame (const juce::EdgeTable& expected, const QuUI::CoverageTable& actual)
{
    EXPECT_EQ (actual.getMaximumBounds(), expected.getMaximumBounds());
    EXPECT_EQ (actual.isEmpty(), juce::EdgeTable (expected).isEmpty());

    const auto a = callsOf (actual), e = callsOf (expected);
    ASSERT_EQ (a.size(), e.size());

    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], e[i]) << "at call item " << i;
}

/** A spectrum-like line: a column every two pixels, jumping up and down. */
juce::Path jaggedLine (juce::Random& random, float width, float height)
{
    juce::Path line;
    auto y = height * 0.5f;
    line.startNewSubPath (0.0f, y);

    for (float x = 2.0f; x <= width; x += 2.0f)
    {
        y = juce::jlimit (0.0f, height, y + (random.nextFloat() - 0.5f) * (random.nextBool() ? 4.0f : 60.0f));
        line.lineTo (x, y);
    }

    return line;
}

juce::Path randomPolygon (juce::Random& random, float width, float height, int points)
{
    juce::Path p;
    p.startNewSubPath (random.nextFloat() * width, random.nextFloat() * height);

    for (int i = 1; i < points; ++i)
        p.lineTo (random.nextFloat() * width * 1.2f - 0.1f * width, random.nextFloat() * height * 1.2f - 0.1f * height);

    p.closeSubPath();
    return p;
}

const juce::AffineTransform transforms[] = {
    {},
    juce::AffineTransform::translation (13.0f, 7.0f),
    juce::AffineTransform::scale (1.5f).translated (3.0f, 40.0f),
    juce::AffineTransform::scale (0.773f).translated (21.25f, 5.5f),
    juce::AffineTransform::scale (2.0f),
};
} // namespace

TEST (CoverageTable, MakesTheFrameworksTableFromPaths)
{
    juce::Random random (5);
    const juce::Rectangle<int> area (10, 20, 700, 300);

    for (int i = 0; i < 60; ++i)
    {
        SCOPED_TRACE ("path " + juce::String (i));
        const auto& t = transforms[(size_t) i % std::size (transforms)];

        juce::Path path;

        switch (i % 6)
        {
            case 0:
                path = randomPolygon (random, 700.0f, 300.0f, 3 + random.nextInt (40));
                break;
            case 1:
                path = randomPolygon (random, 700.0f, 300.0f, 3 + random.nextInt (40));
                path.setUsingNonZeroWinding (false);
                break;
            case 2:
                juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt).createStrokedPath (path, jaggedLine (random, 700.0f, 300.0f), {}, t.getScaleFactor());
                break;
            case 3:
                juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (path, jaggedLine (random, 700.0f, 300.0f), {}, t.getScaleFactor());
                break;
            case 4:
                path.addRoundedRectangle (random.nextFloat() * 50.0f, random.nextFloat() * 50.0f, 300.0f + random.nextFloat() * 400.0f, 100.0f + random.nextFloat() * 200.0f, 8.0f);
                path.addEllipse (100.0f, 100.0f, 22.0f + random.nextFloat(), 22.0f);
                break;
            default:
            {
                // The area under a curve, closed to the bottom corners: long
                // shallow edges give rows of many points.
                path = jaggedLine (random, 700.0f, 300.0f);
                path.lineTo (700.0f, 300.0f);
                path.lineTo (0.0f, 300.0f);
                path.closeSubPath();
                break;
            }
        }

        expectSame (juce::EdgeTable (area, path, t), QuUI::CoverageTable (area, path, t));
    }
}

TEST (CoverageTable, TakesSubPathsAndLinesAsTheFrameworkFlattensThem)
{
    // Lines are read from the path directly, curves through the framework's
    // flattening: both must give the framework's segments, sub-paths open or
    // closed, and edges of every slope, inside the area or beyond it.
    const juce::Rectangle<int> area (10, 20, 700, 300);

    struct Case
    {
        const char* name;
        std::function<juce::Path()> make;
    };

    // A sub-path through points: started at the first, lines to the others,
    // closed or left open.
    auto addLines = [] (juce::Path& p, std::initializer_list<juce::Point<float>> points, bool close)
    {
        p.startNewSubPath (*points.begin());

        for (auto it = points.begin() + 1; it != points.end(); ++it)
            p.lineTo (*it);

        if (close)
            p.closeSubPath();
    };

    const Case cases[] = {
        { "an open polyline", [&]
          {
              juce::Path p;
              addLines (p, { { 20.0f, 40.0f }, { 400.0f, 260.0f }, { 650.0f, 30.0f } }, false);
              return p;
          } },
        { "closed and open sub-paths together", [&]
          {
              juce::Path p;
              addLines (p, { { 30.0f, 30.0f }, { 300.0f, 50.0f }, { 120.0f, 280.0f } }, true);
              addLines (p, { { 350.0f, 60.0f }, { 690.0f, 90.0f }, { 500.0f, 300.0f } }, false);
              addLines (p, { { 200.0f, 100.0f }, { 600.0f, 200.0f }, { 250.0f, 250.0f } }, true);
              return p;
          } },
        { "a sub-path closed on its own start, then lines after the close", [&]
          {
              juce::Path p;
              addLines (p, { { 50.0f, 50.0f }, { 400.0f, 70.0f }, { 200.0f, 250.0f }, { 50.0f, 50.0f } }, true);
              p.lineTo (600.0f, 280.0f);
              p.lineTo (500.0f, 30.0f);
              p.closeSubPath();
              return p;
          } },
        { "lines from the origin, a lone move, an empty close", [&]
          {
              juce::Path p;
              p.lineTo (300.0f, 200.0f);
              p.lineTo (100.0f, 290.0f);
              addLines (p, { { 500.0f, 100.0f } }, false);
              addLines (p, { { 520.0f, 120.0f } }, true);
              addLines (p, { { 400.0f, 10.0f }, { 690.0f, 150.0f }, { 420.0f, 200.0f } }, false);
              return p;
          } },
        { "near-horizontal, vertical and steep edges", [&]
          {
              juce::Path p;
              addLines (p, { { 15.0f, 100.0f }, { 690.0f, 100.3f }, { 690.0f, 290.0f }, { 300.0f, 289.99f }, { 299.5f, 30.0f }, { 15.0f, 30.001f } }, true);
              return p;
          } },
        { "beyond the area on every side", [&]
          {
              juce::Path p;
              addLines (p, { { -400.0f, -100.0f }, { 1500.0f, 60.0f }, { 900.0f, 900.0f }, { -50.0f, 400.0f } }, true);
              addLines (p, { { -1.0e6f, 150.0f }, { 1.0e6f, 160.0f }, { 0.0f, 170.0f } }, true);
              return p;
          } },
        { "lines with curves among them", [&]
          {
              juce::Path p;
              addLines (p, { { 40.0f, 40.0f }, { 300.0f, 60.0f } }, false);
              p.quadraticTo (500.0f, 20.0f, 650.0f, 200.0f);
              p.cubicTo (600.0f, 300.0f, 200.0f, 100.0f, 60.0f, 280.0f);
              p.closeSubPath();
              addLines (p, { { 100.0f, 100.0f }, { 200.0f, 120.0f }, { 150.0f, 200.0f } }, false);
              return p;
          } },
    };

    for (const auto& c : cases)
    {
        for (const auto& t : transforms)
        {
            for (const bool nonZero : { true, false })
            {
                SCOPED_TRACE (juce::String (c.name) + (nonZero ? ", non-zero" : ", even-odd"));
                auto path = c.make();
                path.setUsingNonZeroWinding (nonZero);
                expectSame (juce::EdgeTable (area, path, t), QuUI::CoverageTable (area, path, t));
            }
        }
    }
}

TEST (CoverageTable, MakesTheFrameworksTableFromRectangles)
{
    const juce::Rectangle<float> rectangles[] = {
        { 10.3f, 20.7f, 60.0f, 300.0f },
        { 0.0f, 0.0f, 100.0f, 50.0f },
        { 5.5f, 3.25f, 0.5f, 0.5f },  // within one row
        { 7.0f, 9.9f, 20.0f, 0.2f },  // within one row, near its bottom
        { 4.0f, 4.0f, 0.0f, 10.0f },  // empty
        { 12.75f, 2.5f, 33.1f, 1.0f } // two rows
    };

    for (const auto& r : rectangles)
    {
        SCOPED_TRACE (r.toString());
        expectSame (juce::EdgeTable (r), QuUI::CoverageTable (r));
    }

    juce::RectangleList<int> list;
    list.add ({ 0, 0, 40, 10 });
    list.add ({ 60, 5, 20, 20 });
    list.add ({ 10, 30, 100, 3 });
    expectSame (juce::EdgeTable (list), QuUI::CoverageTable (list));
}

TEST (CoverageTable, ClipsAsTheFrameworksTableClips)
{
    juce::Random random (9);
    const juce::Rectangle<int> area (0, 0, 640, 360);

    juce::Path rounded;
    rounded.addRoundedRectangle (0.0f, 0.0f, 640.0f, 360.0f, 8.0f);
    juce::Path ellipse;
    ellipse.addEllipse (100.0f, 50.0f, 300.0f, 200.0f);

    // Clips of each kind: a rounded panel, a rectangle (one full run per row,
    // cut to its range), a shape of partial runs, and one that misses.
    struct Clip
    {
        juce::EdgeTable expected;
        QuUI::CoverageTable actual;
    };

    std::vector<Clip> clips;
    clips.push_back ({ juce::EdgeTable (area, rounded, {}), QuUI::CoverageTable (area, rounded, {}) });
    clips.push_back ({ juce::EdgeTable (juce::Rectangle<float> (30.5f, 10.0f, 500.0f, 200.0f)), QuUI::CoverageTable (juce::Rectangle<float> (30.5f, 10.0f, 500.0f, 200.0f)) });
    clips.push_back ({ juce::EdgeTable (area, ellipse, {}), QuUI::CoverageTable (area, ellipse, {}) });
    clips.push_back ({ juce::EdgeTable (juce::Rectangle<float> (2000.0f, 0.0f, 10.0f, 10.0f)), QuUI::CoverageTable (juce::Rectangle<float> (2000.0f, 0.0f, 10.0f, 10.0f)) });

    // Two rectangles on the same rows, the right one ending where the clip
    // does, short of the shapes' right edge.
    juce::RectangleList<int> twoRectangles;
    twoRectangles.add ({ 0, 0, 200, 360 });
    twoRectangles.add ({ 300, 0, 200, 360 });
    clips.push_back ({ juce::EdgeTable (twoRectangles), QuUI::CoverageTable (twoRectangles) });

    for (size_t c = 0; c < clips.size(); ++c)
    {
        for (int i = 0; i < 12; ++i)
        {
            SCOPED_TRACE ("clip " + juce::String ((int) c) + ", shape " + juce::String (i));

            juce::Path path;

            if (i % 4 == 0)
                juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt).createStrokedPath (path, jaggedLine (random, 640.0f, 360.0f));
            else if (i % 4 == 1)
                path = randomPolygon (random, 640.0f, 360.0f, 12);
            else if (i % 4 == 2)
                path.addRectangle (random.nextFloat() * 300.0f, random.nextFloat() * 200.0f, 200.0f, 100.0f);
            else
                path.addRectangle (-20.0f, 30.0f, 700.0f, 200.5f); // past both sides

            // Whole, fewer rows, or narrower than a clip.
            const auto rows = i % 3 == 0 ? area : (i % 3 == 1 ? area.withTrimmedTop (40).withTrimmedBottom (100) : area.withWidth (400));

            juce::EdgeTable expected (rows, path, {});
            expected.clipToEdgeTable (clips[c].expected);
            QuUI::CoverageTable actual (rows, path, {});
            actual.clipToTable (clips[c].actual);
            expectSame (expected, actual);

            // The other way round, as a clip taken to a shape.
            juce::EdgeTable expectedClip (clips[c].expected);
            expectedClip.clipToEdgeTable (juce::EdgeTable (rows, path, {}));
            QuUI::CoverageTable actualClip (clips[c].actual);
            actualClip.clipToTable (QuUI::CoverageTable (rows, path, {}));
            expectSame (expectedClip, actualClip);
        }
    }
}

TEST (CoverageTable, InkBoundsHoldEveryPixelAFillChangesAndLittleMore)
{
    // A fill through the framework's own table, into a cleared image: the
    // pixels it gives any colour at all must lie within the table's ink
    // bounds, which hold every pixel of a level above zero. The renderer
    // leaves a pixel of the lowest levels as it was, so the bounds may reach
    // one pixel further.
    auto changedBy = [] (const juce::Path& path, const juce::AffineTransform& transform, juce::Rectangle<int> clip)
    {
        juce::Image image (juce::Image::ARGB, 220, 160, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.reduceClipRegion (clip);
            g.addTransform (transform);
            g.setColour (juce::Colours::white);
            g.fillPath (path);
        }

        juce::Rectangle<int> changed;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (pixels.getPixelColour (x, y).getAlpha() != 0)
                    changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });

        return changed;
    };

    juce::Path ring, thinLine, sliver, empty;
    ring.addEllipse (40.37f, 12.0f, 22.0f, 22.0f);
    thinLine.startNewSubPath (10.6f, 34.0f);
    thinLine.lineTo (10.6f, 120.0f);
    juce::PathStrokeType (1.2f).createStrokedPath (thinLine, juce::Path (thinLine));
    sliver.addRectangle (30.2f, 50.0f, 0.3f, 0.01f); // too thin to reach a level
    juce::Random random (4);
    const auto polygon = randomPolygon (random, 150.0f, 100.0f, 9);

    const struct
    {
        const char* name;
        const juce::Path& path;
        juce::Rectangle<int> clip;
    } cases[] = {
        { "ring", ring, { 0, 0, 220, 160 } },
        { "ring cut by the clip", ring, { 0, 0, 52, 25 } },
        { "stem line", thinLine, { 0, 0, 220, 160 } },
        { "sliver", sliver, { 0, 0, 220, 160 } },
        { "polygon", polygon, { 5, 5, 200, 140 } },
        { "empty", empty, { 0, 0, 220, 160 } },
    };

    for (const auto& c : cases)
    {
        for (size_t t = 0; t < std::size (transforms); ++t)
        {
            SCOPED_TRACE (juce::String (c.name) + ", transform " + juce::String ((int) t));
            QuUI::CoverageTable table (c.clip, c.path, transforms[t]);
            const auto ink = table.getInkBounds();
            const auto changed = changedBy (c.path, transforms[t], c.clip);

            if (changed.isEmpty())
                EXPECT_LE (ink.getWidth() * ink.getHeight(), 1);
            else
                EXPECT_TRUE (ink.contains (changed) && changed.expanded (1).contains (ink)) << ink.toString() << " for " << changed.toString();
        }
    }
}
