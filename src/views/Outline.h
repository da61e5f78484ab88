#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace QuUI
{
/** A shape made only of straight lines, kept as its sub-paths' points: what
    a juce::Path holds after startNewSubPath, lineTo and closeSubPath calls,
    without the path's element markers, so that a coverage table reads its
    lines straight from the points. Its bounds and emptiness are those of the
    path the same calls would make, and so are its lines, read as the
    framework flattens that path: each sub-path's points in turn, and a closed
    sub-path's closing line where it has length. */
class Outline
{
public:
    /** As juce::Path::clear. */
    void clear() noexcept
    {
        points.clear();
        subPaths.clear();
    }

    /** As juce::Path::startNewSubPath. */
    void startNewSubPath (float x, float y)
    {
        subPaths.push_back ({ points.size(), false });
        points.push_back ({ x, y });
    }

    /** As juce::Path::lineTo. A line after a closed sub-path starts from
        that sub-path's start, as the framework reads such a path. */
    void lineTo (float x, float y)
    {
        if (points.empty())
            startNewSubPath (0.0f, 0.0f);
        else if (subPaths.back().closed)
            continueFrom (points[subPaths.back().first]);

        points.push_back ({ x, y });
    }

    /** As juce::Path::closeSubPath. */
    void closeSubPath() noexcept
    {
        if (!subPaths.empty())
            subPaths.back().closed = true;
    }

    /** As juce::Path::isEmpty: no lines. */
    bool isEmpty() const noexcept { return points.size() == subPaths.size(); }

    /** As juce::Path::getBounds and getBoundsTransformed: the least and
        greatest coordinates of the points given, each taken where it is less
        (or greater) than all before it, as the path keeps them. Worked out
        when asked, in one pass, rather than point by point as they come. */
    juce::Rectangle<float> getBounds() const noexcept
    {
        if (points.empty())
            return {};

        auto xMin = points[0].x, xMax = xMin, yMin = points[0].y, yMax = yMin;

        for (const auto& p : points)
        {
            xMin = p.x < xMin ? p.x : xMin;
            xMax = p.x > xMax ? p.x : xMax;
            yMin = p.y < yMin ? p.y : yMin;
            yMax = p.y > yMax ? p.y : yMax;
        }

        return { xMin, yMin, xMax - xMin, yMax - yMin };
    }

    juce::Rectangle<float> getBoundsTransformed (const juce::AffineTransform& transform) const noexcept { return getBounds().transformedBy (transform); }

    /** Strokes are filled with the non-zero rule, as the framework's stroker sets. */
    bool isUsingNonZeroWinding() const noexcept { return true; }

    /** The points of every sub-path, one after the other. */
    const std::vector<juce::Point<float>>& getPoints() const noexcept { return points; }

    size_t getNumSubPaths() const noexcept { return subPaths.size(); }

    /** Where sub-path s's points start in getPoints(), and where they end. */
    size_t getSubPathStart (size_t s) const noexcept { return subPaths[s].first; }
    size_t getSubPathEnd (size_t s) const noexcept { return s + 1 < subPaths.size() ? subPaths[s + 1].first : points.size(); }
    bool isSubPathClosed (size_t s) const noexcept { return subPaths[s].closed; }

private:
    struct SubPath
    {
        size_t first; // its first point
        bool closed;
    };

    std::vector<juce::Point<float>> points;
    std::vector<SubPath> subPaths;
    void continueFrom (juce::Point<float> start)
    {
        subPaths.push_back ({ points.size(), false });
        points.push_back (start);
    }
};
} // namespace QuUI
