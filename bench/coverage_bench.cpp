// Cost of the spectrum's shapes as one tick makes them: the strokes of its
// curves (by the framework into a juce::Path, and by our stroker into an
// outline), the coverage tables of the four curve layers (from the path and
// from the outline), and those tables made by the framework's juce::EdgeTable
// for comparison.
//
//   coverage_bench [--runs N] [--paths DIR]
//
// The curves are spectrum-like lines (a column every two pixels, smooth low
// down and jagged higher up) of the spectrum's size at scale 1, or the paths
// in DIR (area.txt, line.txt, input.txt as juce::Path::toString writes them).
// Prints the median time of each piece over N runs (200 by default) in µs.

#include "views/CoverageTable.h"
#include "views/PolylineStroke.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// Whole numbers, so the casts to int for the clip lose nothing; the even width also lets the steps
// of two pixels end exactly on the right edge.
constexpr float width = 890.0f, height = 290.0f;

// A random walk from left to right. It draws from the caller's generator, so a second call
// continues the sequence and gives a different curve. y grows downwards, so a positive lift starts
// the line lower.
juce::Path spectrumLine (juce::Random& random, float lift)
{
    juce::Path line;
    auto y = height * 0.35f + lift;
    line.startNewSubPath (0.0f, y);

    for (float x = 2.0f; x <= width; x += 2.0f)
    {
        const auto jagged = x / width;
        y = juce::jlimit (4.0f, height - 4.0f, y + (random.nextFloat() - 0.5f) * (2.0f + 30.0f * jagged * jagged) + 0.08f);
        line.lineTo (x, y);
    }

    return line;
}

// Closes the line into a fillable shape: up from the bottom left corner, along the line, down to
// the bottom right corner and back. It reads one point per element, so the line must consist of
// moves and straight lines.
juce::Path areaUnder (const juce::Path& line)
{
    juce::Path area;
    juce::Path::Iterator it (line);
    bool first = true;
    area.startNewSubPath (0.0f, height);

    while (it.next())
    {
        if (first)
            area.lineTo (0.0f, it.y1);
        else
            area.lineTo (it.x1, it.y1);

        first = false;
    }

    area.lineTo (width, height);
    area.closeSubPath();
    return area;
}

// Sorts the wall times and takes the middle one, so a few interrupted runs don't shift the figure.
// With an even count it is the upper of the middle two: times[100] of 200. runs must be at least
// 1.
double medianMicroseconds (int runs, const std::function<void()>& work)
{
    std::vector<double> times;

    for (int r = 0; r < runs; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}

// Takes x1, y1 of each element, which is the end point only for moves and straight lines.
std::vector<juce::Point<float>> pointsOf (const juce::Path& line)
{
    std::vector<juce::Point<float>> points;

    for (juce::Path::Iterator it (line); it.next();)
        points.push_back ({ it.x1, it.y1 });

    return points;
}

// Counts the straight pieces after flattening, so a curved joint in a stroked outline counts as
// several.
int segments (const juce::Path& path)
{
    int n = 0;

    for (juce::PathFlatteningIterator it (path); it.next();)
        ++n;

    return n;
}
} // namespace

int main (int argc, char** argv)
{
    int runs = 200;
    juce::File dir;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        // The minimum of 5 also keeps the median from indexing an empty list.
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max (5, juce::String (argv[++i]).getIntValue());
        else if (arg == "--paths" && i + 1 < argc)
            dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
        {
            std::fprintf (stderr, "usage: coverage_bench [--runs N] [--paths DIR]\n");
            return 2;
        }
    }

    juce::Path area, line, input;

    if (dir.isDirectory())
    {
        area.restoreFromString (dir.getChildFile ("area.txt").loadFileAsString());
        line.restoreFromString (dir.getChildFile ("line.txt").loadFileAsString());
        input.restoreFromString (dir.getChildFile ("input.txt").loadFileAsString());
    }
    else
    {
        // The fixed seed gives the same curves on every run, so figures can be compared. The order
        // of the two calls matters, as both draw from one generator.
        juce::Random random (11);
        line = spectrumLine (random, 0.0f);
        input = spectrumLine (random, 20.0f);
        area = areaUnder (line);
    }

    const juce::Rectangle<int> clip (0, 0, (int) width, (int) height);
    const auto joint = juce::PathStrokeType::curved;
    const auto butt = juce::PathStrokeType::butt;

    // Stroked once, untimed, as input for the table timings below.
    juce::Path halo, lineStroke, inputStroke;
    juce::PathStrokeType (5.0f, joint, butt).createStrokedPath (halo, line);
    juce::PathStrokeType (1.6f, joint, butt).createStrokedPath (lineStroke, line);
    juce::PathStrokeType (1.0f).createStrokedPath (inputStroke, input);

    std::printf ("coverage_bench: median of %d runs, µs\n\n", runs);
    std::printf ("%-12s %9s %9s %9s %12s %12s %12s\n", "shape", "segments", "stroke", "ours", "table", "of outline", "EdgeTable");

    // Points at paths owned by main. A null source marks a shape that is filled, with no stroke to
    // time.
    struct Shape
    {
        const char* name;
        const juce::Path* source;
        juce::PathStrokeType type;
        const juce::Path* outline;
    };

    const Shape shapes[] = {
        { "area", nullptr, juce::PathStrokeType (0.0f), &area },
        { "halo 5px", &line, juce::PathStrokeType (5.0f, joint, butt), &halo },
        { "line 1.6px", &line, juce::PathStrokeType (1.6f, joint, butt), &lineStroke },
        { "input 1px", &input, juce::PathStrokeType (1.0f), &inputStroke },
    };

    // Sums of the medians, in the order of the printed time columns.
    double total[5] = {};

    for (const auto& shape : shapes)
    {
        double stroke = 0.0, ours = 0.0;
        // The table is built and destroyed inside the timed call, so both are counted.
        const auto table = medianMicroseconds (runs, [&]
                                               { QuUI::CoverageTable t (clip, *shape.outline, {}); });
        auto ofOutline = table; // the area is a path either way

        if (shape.source != nullptr)
        {
            stroke = medianMicroseconds (runs, [&]
                                         {
                                             juce::Path p;
                                             shape.type.createStrokedPath (p, *shape.source); });

            const auto points = pointsOf (*shape.source);
            // Kept outside the timed call because the result of the last run is what the table
            // below is built from.
            QuUI::Outline outline;
            ours = medianMicroseconds (runs, [&]
                                       { QuUI::strokePolyline (outline, points.data(), points.size(), shape.type); });
            ofOutline = medianMicroseconds (runs, [&]
                                            { QuUI::CoverageTable t (clip, outline, {}); });
        }

        const auto edgeTable = medianMicroseconds (runs, [&]
                                                   { juce::EdgeTable t (clip, *shape.outline, {}); });

        std::printf ("%-12s %9d %9.1f %9.1f %12.1f %12.1f %12.1f\n", shape.name, segments (*shape.outline), stroke, ours, table, ofOutline, edgeTable);

        // The first element names std::pair so that the type of the braced ones follows. sum is a
        // pointer, so adding through the copied pair still reaches total.
        for (auto [sum, value] : { std::pair (&total[0], stroke), { &total[1], ours }, { &total[2], table }, { &total[3], ofOutline }, { &total[4], edgeTable } })
            *sum += value;
    }

    std::printf ("%-12s %9s %9.1f %9.1f %12.1f %12.1f %12.1f\n", "all", "", total[0], total[1], total[2], total[3], total[4]);
    return 0;
}
