// Outlines and the stroker that writes them, against the framework: the same
// calls to an outline and to a juce::Path, and a polyline stroked by us and by
// juce::PathStrokeType, must give the same lines (bit for bit, through the
// same transforms), bounds and emptiness, and the same coverage tables.

#include "views/CoverageTable.h"
#include "views/PolylineStroke.h"

#include "TableCalls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
// Builds each shape twice, once through the framework and once through the classes under test,
// reduces both to plain data and compares that. Shapes become flat lists of lines through the two
// linesOf overloads, which expectSameShape compares under every entry of transforms; coverage
// tables become the recorded calls of an iteration. Both feeds one set of calls to a path and an
// outline, while the stroke tests give the same points to each stroker. Random shapes come from
// fixed seeds, so a failure can be repeated.
struct Line
{
    float x1, y1, x2, y2;

    // Comparing raw memory works because the struct is four floats with no padding; a member of
    // another type or size could bring in padding bytes that differ between equal lines.
    bool operator== (const Line& other) const
    {
        // Bit for bit, so that -0 and 0 (which a table treats alike) still count.
        return std::memcmp (this, &other, sizeof (Line)) == 0;
    }
};

std::vector<Line> linesOf (const juce::Path& path, const juce::AffineTransform& transform)
{
    std::vector<Line> lines;

    // The iterator applies the transform itself and also yields the line that closes a sub-path,
    // so the outline overload has to produce that line by hand to match.
    for (juce::PathFlatteningIterator it (path, transform); it.next();)
        lines.push_back ({ it.x1, it.y1, it.x2, it.y2 });

    return lines;
}

/** An outline's lines as its class describes them: each sub-path's points
    transformed in turn, and a closed sub-path's closing line where it has
    length. */
std::vector<Line> linesOf (const QuUI::Outline& outline, const juce::AffineTransform& transform)
{
    std::vector<Line> lines;
    // One flat array holds the points of all sub-paths; the start and end indices below cut it up,
    // with the end one past the last point.
    const auto& points = outline.getPoints();

    // Transformed as the framework transforms a path's points: not at all for the identity.
    auto place = [&transform] (juce::Point<float> p)
    { return transform.isIdentity() ? p : p.transformedBy (transform); };

    for (size_t s = 0; s < outline.getNumSubPaths(); ++s)
    {
        // Read without a check, so this relies on each sub-path holding at least one point. A
        // sub-path of just one point gives no lines.
        const auto start = place (points[outline.getSubPathStart (s)]);
        auto at = start;

        for (auto i = outline.getSubPathStart (s) + 1; i < outline.getSubPathEnd (s); ++i)
        {
            const auto next = place (points[i]);
            lines.push_back ({ at.x, at.y, next.x, next.y });
            at = next;
        }

        // The test is on placed points, after rounding by the transform. A triangle drawn back to
        // its start at (1, 1) and then closed gets no extra line, since at already equals start.
        if (outline.isSubPathClosed (s) && at != start)
            lines.push_back ({ at.x, at.y, start.x, start.y });
    }

    return lines;
}

// The identity comes first because it takes the untransformed route. The third scales before it
// moves: (4, 5) becomes (6, 7.5), then (16, 11.5). The factor 0.773 has no exact float, so
// differences in rounding or in the order of arithmetic show up.
const juce::AffineTransform transforms[] = {
    {},
    juce::AffineTransform::translation (3.5f, -2.25f),
    juce::AffineTransform::scale (1.5f).translated (10.0f, 4.0f),
    juce::AffineTransform::scale (0.773f, 0.773f),
};

// Must return void, as the ASSERT macros need. A failed ASSERT leaves only this function, skipping
// the remaining transforms, and the calling test goes on to its next case.
void expectSameShape (const juce::Path& expected, const QuUI::Outline& actual)
{
    EXPECT_EQ (expected.isEmpty(), actual.isEmpty());
    EXPECT_EQ (expected.getBounds(), actual.getBounds());

    for (const auto& t : transforms)
    {
        EXPECT_EQ (expected.getBoundsTransformed (t), actual.getBoundsTransformed (t));

        const auto want = linesOf (expected, t);
        const auto got = linesOf (actual, t);
        // Has to stop here on a mismatch, because the loop below indexes got by the size of want.
        ASSERT_EQ (want.size(), got.size());

        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_TRUE (want[i] == got[i]) << "line " << i << " of " << want.size() << ": (" << want[i].x1 << ", " << want[i].y1 << ") - (" << want[i].x2 << ", " << want[i].y2 << ") against (" << got[i].x1 << ", " << got[i].y1 << ") - (" << got[i].x2 << ", " << got[i].y2 << ")";
    }
}

/** The same calls made to a path and to an outline. */
struct Both
{
    juce::Path path;
    QuUI::Outline outline;

    // Returns itself, as line and close do, so that a case can be written as one chain of calls.
    Both& move (float x, float y)
    {
        path.startNewSubPath (x, y);
        outline.startNewSubPath (x, y);
        return *this;
    }

    Both& line (float x, float y)
    {
        path.lineTo (x, y);
        outline.lineTo (x, y);
        return *this;
    }

    Both& close()
    {
        path.closeSubPath();
        outline.closeSubPath();
        return *this;
    }
};

// A random walk with points 2 apart in x. Each step moves y by at most 20 before clamping to
// 0..290: from 120, a draw of 0.75 gives 130. With 446 points x ends at 890, so the untransformed
// line fits the 900 by 300 table used below.
std::vector<juce::Point<float>> spectrumLike (int count, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<juce::Point<float>> points;
    auto y = 120.0f;

    for (int j = 0; j < count; ++j)
    {
        y = juce::jlimit (0.0f, 290.0f, y + (random.nextFloat() - 0.5f) * 40.0f);
        points.push_back ({ (float) (2 * j), y });
    }

    return points;
}
} // namespace

TEST (Outline, ReadsAsThePathTheSameCallsMake)
{
    const std::vector<std::function<void (Both&)>> cases = {
        [] (Both&) {},
        [] (Both& b)
        { b.move (4.0f, 5.0f); },
        [] (Both& b)
        { b.move (4.0f, 5.0f).close(); },
        [] (Both& b)
        { b.move (1.0f, 1.0f).line (30.0f, 2.0f).line (12.5f, 40.25f); },
        [] (Both& b)
        { b.move (1.0f, 1.0f).line (30.0f, 2.0f).line (12.5f, 40.25f).close(); },
        [] (Both& b)
        { b.move (1.0f, 1.0f).line (30.0f, 2.0f).line (1.0f, 1.0f).close(); }, // closed on its own start
        [] (Both& b)
        { b.move (1.0f, 1.0f).line (30.0f, 2.0f).close().line (8.0f, 60.0f).line (-3.0f, 7.0f).close(); }, // lines after a close
        [] (Both& b)
        { b.line (20.0f, 10.0f).line (5.0f, 30.0f); }, // lines from the origin
        [] (Both& b)
        { b.move (9.0f, 9.0f).move (-4.0f, 50.0f).line (3.0f, -7.0f).close().move (100.0f, 2.0f).line (101.0f, 3.0f); },
    };

    for (size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE (c);
        // Fresh for each case, since the calls add to whatever the path and outline already hold.
        Both both;
        cases[c](both);
        expectSameShape (both.path, both.outline);
    }
}

TEST (PolylineStroke, MakesTheFrameworksStrokeOfALine)
{
    std::vector<std::pair<const char*, std::vector<juce::Point<float>>>> polylines = {
        { "spectrum-like", spectrumLike (446, 7) },
        { "another", spectrumLike (120, 12345) },
        { "straight", { { 0.0f, 50.0f }, { 2.0f, 50.0f }, { 4.0f, 50.0f }, { 6.0f, 50.0f } } },
        { "vertical and back", { { 10.0f, 0.0f }, { 10.0f, 40.0f }, { 10.0f, 5.0f }, { 10.5f, 60.0f }, { 30.0f, 60.0f } } },
        { "sharp reversals", { { 0.0f, 0.0f }, { 50.0f, 1.0f }, { 0.0f, 2.0f }, { 50.0f, 3.5f }, { 49.0f, -20.0f } } },
        { "repeated points", { { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 5.0f, 5.0f }, { 5.0f, 5.0f }, { 5.005f, 5.0f }, { 9.0f, 1.0f }, { 9.0f, 1.0f } } },
        { "tiny steps", { { 0.0f, 0.0f }, { 0.001f, 0.0f }, { 0.002f, 0.003f }, { 8.0f, 4.0f }, { 8.001f, 4.0f } } },
        { "two points", { { 3.0f, 4.0f }, { 40.0f, -9.0f } } },
        { "two equal points", { { 3.0f, 4.0f }, { 3.0f, 4.0f } } },
        { "one point", { { 3.0f, 4.0f } } },
    };

    // Joints differ only where the line bends, so the straight and two-point polylines should come
    // out alike for all three, while the sharp reversals push them furthest apart.
    const juce::PathStrokeType::JointStyle joints[] = { juce::PathStrokeType::mitered, juce::PathStrokeType::curved, juce::PathStrokeType::beveled };

    for (const auto& [name, points] : polylines)
    {
        juce::Path line;

        // Guards points[0]; every polyline listed has a point, so this matters only if an empty
        // one is added.
        if (!points.empty())
        {
            line.startNewSubPath (points[0]);

            for (size_t i = 1; i < points.size(); ++i)
                line.lineTo (points[i]);
        }

        for (auto joint : joints)
            for (auto thickness : { 1.0f, 1.6f, 5.0f, 24.0f, 0.0f })
            {
                SCOPED_TRACE (juce::String (name) + ", joint " + juce::String ((int) joint) + ", thickness " + juce::String (thickness));
                const juce::PathStrokeType type (thickness, joint, juce::PathStrokeType::butt);

                juce::Path expected;
                // The 1.5 is extra accuracy for flattening curves. The source has only straight
                // lines, so strokePolyline gets no counterpart. The stroke is made untransformed,
                // and expectSameShape applies the transforms afterwards.
                type.createStrokedPath (expected, line, {}, 1.5f);

                QuUI::Outline actual;
                actual.startNewSubPath (99.0f, 99.0f); // what was there is replaced
                QuUI::strokePolyline (actual, points.data(), points.size(), type);

                expectSameShape (expected, actual);
            }
    }
}

TEST (PolylineStroke, ItsOutlineCoversWhatTheFrameworksStrokeCovers)
{
    const auto points = spectrumLike (446, 99);
    juce::Path line;
    line.startNewSubPath (points[0]);

    for (size_t i = 1; i < points.size(); ++i)
        line.lineTo (points[i]);

    const juce::PathStrokeType type (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    juce::Path path;
    type.createStrokedPath (path, line);
    QuUI::Outline outline;
    QuUI::strokePolyline (outline, points.data(), points.size(), type);

    const juce::Rectangle<int> area (0, 0, 900, 300);

    for (const auto& t : transforms)
    {
        const auto expected = vtest::callsOf (juce::EdgeTable (area, path, t));
        // Without this, two tables that both deliver nothing would pass as equal.
        EXPECT_FALSE (expected.empty());
        EXPECT_EQ (expected, vtest::callsOf (QuUI::CoverageTable (area, outline, t)));
    }
}

TEST (Outline, ItsCoverageTableIsTheFrameworksTableOfThePath)
{
    // Sub-paths of many points (their lines are placed four at a time) with
    // lines flat, steep, nearly flat, on half rows, beyond the table on every
    // side and far beyond it, and short ones left over after each four.
    auto manyPoints = [] (Both& b, juce::int64 seed, int count, float spread)
    {
        // Seeded anew on every call, so rebuilding a case for another transform gives the same
        // points.
        juce::Random random (seed);
        b.move (random.nextFloat() * 300.0f, random.nextFloat() * 200.0f);

        for (int i = 1; i < count; ++i)
        {
            // Kind 0 fixes x, so two in a row make a vertical line. Kind 1 fixes y at 100, kind 2
            // picks half rows from -100 to 99.5, and kind 3 stays within 1/256 above 100. The
            // rest, kind 0 included, spread y from a quarter of spread above the table's top to
            // three quarters below it: -65 to 195 for 260.
            const auto kind = random.nextInt (6);
            const auto x = kind == 0 ? 150.0f : random.nextFloat() * 300.0f;
            const auto y = kind == 1 ? 100.0f : kind == 2 ? (float) random.nextInt (400) / 2.0f - 100.0f
                                            : kind == 3   ? 100.0f + random.nextFloat() / 256.0f
                                                          : (random.nextFloat() - 0.25f) * spread;
            b.line (x, y);
        }
    };

    // The counts vary what is left after groups of four: 203 points make 202 lines, fifty fours
    // and two over; 6 points make one four and one over; 2 points make a single line and no four.
    // The large spreads send y millions of rows out and more, and the last case crosses the left
    // edge at x = -50.
    const std::vector<std::function<void (Both&)>> cases = {
        [&] (Both& b)
        { manyPoints (b, 1, 203, 260.0f); },
        [&] (Both& b)
        { manyPoints (b, 2, 57, 260.0f); b.close(); },
        [&] (Both& b)
        { manyPoints (b, 3, 41, 2.0e7f); b.close(); manyPoints (b, 4, 9, 260.0f); },
        [&] (Both& b)
        { manyPoints (b, 5, 6, 260.0f); manyPoints (b, 6, 5, 1.0e9f); manyPoints (b, 7, 2, 260.0f); },
        [] (Both& b)
        { b.move (10.0f, 10.0f).line (200.0f, 10.0f).line (200.0f, 150.0f).line (10.0f, 150.0f).line (10.0f, 10.5f).line (-50.0f, 80.0f).close(); },
    };

    const juce::Rectangle<int> area (0, 0, 300, 200);

    for (size_t c = 0; c < cases.size(); ++c)
        for (size_t t = 0; t < std::size (transforms); ++t)
        {
            SCOPED_TRACE ("case " + juce::String ((int) c) + ", transform " + juce::String ((int) t));
            Both both;
            cases[c](both);
            EXPECT_EQ (vtest::callsOf (juce::EdgeTable (area, both.path, transforms[t])), vtest::callsOf (QuUI::CoverageTable (area, both.outline, transforms[t])));
        }
}
