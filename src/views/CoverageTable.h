#pragma once

#include "views/Outline.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace QuUI
{
/** A shape's coverage row by row, made and clipped with exactly the
    arithmetic of the framework's juce::EdgeTable, so that iterating it
    delivers the same runs with the same levels: the same pixels from the
    renderer's fillers. It differs in how it is kept: each row holds only its
    own points (no fixed stride, no remapping as rows fill up), a path's
    points are sorted into their rows at once, and an iteration can be kept
    to a band of rows. */
class CoverageTable
{
public:
    /** Nothing covered. */
    CoverageTable() = default;

    /** As juce::EdgeTable (area, path, transform). */
    CoverageTable (juce::Rectangle<int> area, const juce::Path& path, const juce::AffineTransform& transform);

    /** As juce::EdgeTable (area, path, transform) of the path an outline stands for. */
    CoverageTable (juce::Rectangle<int> area, const Outline& outline, const juce::AffineTransform& transform);

    /** As juce::EdgeTable (rectangle). */
    explicit CoverageTable (juce::Rectangle<float> rectangle);

    /** As juce::EdgeTable (rectangles). */
    explicit CoverageTable (const juce::RectangleList<int>& rectangles);

    /** As juce::EdgeTable::clipToEdgeTable. */
    void clipToTable (const CoverageTable& other);

    /** As juce::EdgeTable::getMaximumBounds. */
    juce::Rectangle<int> getMaximumBounds() const noexcept { return bounds; }

    /** As juce::EdgeTable::isEmpty (without forgetting the rows, which that does). */
    bool isEmpty() const noexcept;

    /** The smallest rectangle holding every pixel an iteration delivers with
        a level above zero: all that a fill through the table can change. */
    juce::Rectangle<int> getInkBounds() const noexcept;

    /** As juce::EdgeTable::iterate, for the rows from firstRow up to endRow
        (device rows; the table's own rows outside are skipped). */
    template <class Callback>
    void iterate (Callback& callback, int firstRow, int endRow) const noexcept;

    template <class Callback>
    void iterate (Callback& callback) const noexcept
    {
        iterate (callback, bounds.getY(), bounds.getBottom());
    }

    struct Item
    {
        // Left unset when made without values: rows are sized before their
        // items are written, and setting them all to zero first costs a pass.
        Item() noexcept {}
        Item (int xToUse, int levelToUse) noexcept
            : x (xToUse)
            , level (levelToUse)
        {
        }

        int x, level;
    };

private:
    static constexpr int scale = 256;

    juce::Rectangle<int> bounds;
    std::vector<int> rowStart; // per row of bounds: where its items start
    std::vector<int> rowCount; // and how many it has
    std::vector<Item> items;

    /** A point of an outline on a row, before the rows are sorted. */
    struct RowPoint
    {
        int row, x, winding;
    };

    void setRowsEmpty (int height);

    /** Sorts points into the rows of bounds and turns each row's windings
        into levels. */
    void setRows (const RowPoint* points, size_t numPoints, bool useNonZeroWinding);

    /** Makes the rows from the lines that lines (addLine, addSteps, restart)
        gives: to addLine (x1, y1, x2, y2) as they are, or to addSteps already
        placed (see makeRows); restart() forgets the lines so far. */
    template <typename Lines>
    void makeRows (Lines&& lines, bool useNonZeroWinding);
    void intersectRow (int row, const Item* other, int otherCount, std::vector<Item>& out) const;
};

template <class Callback>
void CoverageTable::iterate (Callback& callback, int firstRow, int endRow) const noexcept
{
    const auto from = std::max (firstRow, bounds.getY()) - bounds.getY();
    const auto to = std::min (endRow, bounds.getBottom()) - bounds.getY();

    for (int y = from; y < to; ++y)
    {
        int numPoints = rowCount[(size_t) y];

        if (--numPoints <= 0)
            continue;

        const Item* item = items.data() + rowStart[(size_t) y];
        int x = item->x;
        int levelAccumulator = 0;

        callback.setEdgeTableYPos (bounds.getY() + y);

        while (--numPoints >= 0)
        {
            const int level = item->level;
            ++item;
            const int endX = item->x;
            const int endOfRun = endX / scale;

            if (endOfRun == x / scale)
            {
                // Within one pixel: kept for the next.
                levelAccumulator += (endX - x) * level;
            }
            else
            {
                // The first pixel, with what was kept; then the run.
                levelAccumulator += (0x100 - (x & 0xff)) * level;
                levelAccumulator /= scale;
                x /= scale;

                if (levelAccumulator > 0)
                {
                    if (levelAccumulator >= 255)
                        callback.handleEdgeTablePixelFull (x);
                    else
                        callback.handleEdgeTablePixel (x, levelAccumulator);
                }

                if (level > 0)
                {
                    const int numPix = endOfRun - ++x;

                    if (numPix > 0)
                        callback.handleEdgeTableLine (x, numPix, level);
                }

                levelAccumulator = (endX & 0xff) * level;
            }

            x = endX;
        }

        levelAccumulator /= scale;

        if (levelAccumulator > 0)
        {
            x /= scale;

            if (levelAccumulator >= 255)
                callback.handleEdgeTablePixelFull (x);
            else
                callback.handleEdgeTablePixel (x, levelAccumulator);
        }
    }
}
} // namespace QuUI
