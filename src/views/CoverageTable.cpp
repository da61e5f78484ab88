#include "views/CoverageTable.h"

#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace QuUI
{
namespace
{
/** Merges the rising stretches [a, middle) and [middle, end) into out, the
    first's item first where two have the same x. The two sides of a stroke
    cross a row close together, so which stretch the next item comes from is
    all but random: it is chosen without a branch. */
inline void mergeStretches (const CoverageTable::Item* a, const CoverageTable::Item* middle, const CoverageTable::Item* end, CoverageTable::Item* out) noexcept
{
    const auto* b = middle;

    while (a < middle && b < end)
    {
        const auto takeB = b->x < a->x;
        *out++ = takeB ? *b : *a;
        b += takeB ? 1 : 0;
        a += takeB ? 0 : 1;
    }

    out = std::copy (a, middle, out);
    std::copy (b, end, out);
}

/** Sorts a row's items by x; items of the same x are summed afterwards, so
    their order among themselves does not matter. A row of an outline gets its
    points in the order the outline passes it, mostly in long stretches going
    one way (along one side of a stroke, back along the other), so long rows
    are sorted by merging those stretches. */
void sortRow (CoverageTable::Item* begin, CoverageTable::Item* end) noexcept
{
    using Item = CoverageTable::Item;
    const auto count = (int) (end - begin);

    if (count < 24)
    {
        for (auto* i = begin + 1; i < end; ++i)
        {
            const auto item = *i;
            auto* j = i;

            for (; j > begin && (j - 1)->x > item.x; --j)
                *j = *(j - 1);

            *j = item;
        }

        return;
    }

    // The stretches, each turned to go up.
    thread_local std::vector<int> runs;
    thread_local std::vector<Item> scratch;
    runs.clear();

    // A stroke's side that steps back a little at a joint (its inner edge
    // loops back over the last few points) stays one stretch: a point a little
    // out of order is put in its place among the stretch's last ones. Only a
    // point further out of order starts a new stretch.
    constexpr int reach = 8;

    for (int i = 0; i < count;)
    {
        runs.push_back (i);
        int j = i + 1;
        const auto falling = j < count && begin[j].x < begin[i].x;

        // Whether x comes before other in the stretch's order.
        auto before = [falling] (int x, int other)
        { return falling ? x > other : x < other; };

        for (; j < count; ++j)
        {
            const auto item = begin[j];
            const auto back = std::max (i, j - reach);

            // In order, or in place among the last reach points; otherwise
            // the stretch ends here.
            if (!before (item.x, begin[j - 1].x))
                continue;

            if (before (item.x, begin[back].x))
                break;

            auto k = j;

            for (; k > back && before (item.x, begin[k - 1].x); --k)
                begin[k] = begin[k - 1];

            begin[k] = item;
        }

        if (falling)
            std::reverse (begin + i, begin + j);

        i = j;
    }

    runs.push_back (count);

    // Neighbouring stretches merged until one is left.
    scratch.resize ((size_t) count);
    auto* from = begin;
    auto* to = scratch.data();

    while (runs.size() > 2)
    {
        size_t kept = 0;
        size_t r = 0;

        for (; r + 2 < runs.size(); r += 2)
        {
            mergeStretches (from + runs[r], from + runs[r + 1], from + runs[r + 2], to + runs[r]);
            runs[kept++] = runs[r];
        }

        if (r + 1 < runs.size())
        {
            std::copy (from + runs[r], from + runs[r + 1], to + runs[r]);
            runs[kept++] = runs[r];
        }

        runs[kept++] = count;
        runs.resize (kept);
        std::swap (from, to);
    }

    if (from != begin)
        std::copy (from, from + count, begin);
}

/** A summed winding as the framework's table turns it into a level. */
template <bool useNonZeroWinding>
inline int levelOfWinding (int winding) noexcept
{
    const auto corrected = std::abs (winding);

    if constexpr (useNonZeroWinding)
    {
        return std::min (corrected, 255);
    }
    else
    {
        const auto folded = corrected & 511;
        return folded >= 256 ? 511 - folded : folded;
    }
}

/** Turns a sorted row of windings into levels as the framework does; returns
    the row's new number of items. Items of the same x are summed; each item
    is written where the row's next one goes, which moves on only where x
    changes, so that the row takes no branch per item. */
template <bool useNonZeroWinding>
int levelsOfRow (CoverageTable::Item* items, int num) noexcept
{
    auto* dest = items;
    int level = 0;

    for (int i = 0; i + 1 < num; ++i)
    {
        const auto x = items[i].x;
        level += items[i].level;
        *dest = { x, levelOfWinding<useNonZeroWinding> (level) };
        dest += items[i + 1].x != x ? 1 : 0;
    }

    *dest++ = { items[num - 1].x, 0 }; // the last level is always none
    return (int) (dest - items);
}
} // namespace

void CoverageTable::setRowsEmpty (int height)
{
    rowStart.assign ((size_t) std::max (height, 0), 0);
    rowCount.assign ((size_t) std::max (height, 0), 0);
    items.clear();
}

void CoverageTable::setRows (const RowPoint* points, size_t numPoints, bool useNonZeroWinding)
{
    const auto height = std::max (bounds.getHeight(), 0);
    setRowsEmpty (height);

    for (size_t i = 0; i < numPoints; ++i)
        ++rowCount[(size_t) points[i].row];

    // Each row's points together, in the order they came.
    int total = 0;

    for (int r = 0; r < height; ++r)
    {
        rowStart[(size_t) r] = total;
        total += rowCount[(size_t) r];
    }

    items.resize ((size_t) total);
    thread_local std::vector<int> next;
    next.assign (rowStart.begin(), rowStart.end());

    for (size_t i = 0; i < numPoints; ++i)
        items[(size_t) next[(size_t) points[i].row]++] = { points[i].x, points[i].winding };

    for (int r = 0; r < height; ++r)
    {
        const auto n = rowCount[(size_t) r];

        if (n > 0)
        {
            auto* row = items.data() + rowStart[(size_t) r];
            sortRow (row, row + n);
            rowCount[(size_t) r] = useNonZeroWinding ? levelsOfRow<true> (row, n) : levelsOfRow<false> (row, n);
        }
    }
}

namespace
{
/** For an edge of slope k (from 0 to 255, and 256 for all steeper): its
    step, 256 / (1 + k) but at least 1, and the most steps it takes in a row. */
struct StepSizes
{
    int values[257], perRow[257];

    StepSizes() noexcept
    {
        for (int k = 0; k <= 256; ++k)
        {
            values[k] = std::max (1, 256 / (1 + k));
            perRow[k] = (256 + values[k] - 1) / values[k];
        }
    }
};

const StepSizes stepSizes;

/** Calls segment (x1, y1, x2, y2) for every line of a path made only of
    lines, as juce::PathFlatteningIterator delivers them (points transformed
    the same way; a closed sub-path's closing line where it has length; an open
    one left open). Returns false, having stopped, at the first curve. */
template <typename Segment>
bool forEachLine (const juce::Path& path, const juce::AffineTransform& transform, Segment&& segment)
{
    const auto identity = transform.isIdentity();
    float x = 0.0f, y = 0.0f, startX = 0.0f, startY = 0.0f;

    for (juce::Path::Iterator it (path); it.next();)
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
            {
                x = it.x1;
                y = it.y1;

                if (!identity)
                    transform.transformPoint (x, y);

                startX = x;
                startY = y;
                break;
            }

            case juce::Path::Iterator::lineTo:
            {
                auto x2 = it.x1, y2 = it.y1;

                if (!identity)
                    transform.transformPoint (x2, y2);

                segment (x, y, x2, y2);
                x = x2;
                y = y2;
                break;
            }

            case juce::Path::Iterator::closePath:
            {
                if (x != startX || y != startY)
                {
                    segment (x, y, startX, startY);
                    x = startX;
                    y = startY;
                }

                break;
            }

            case juce::Path::Iterator::quadraticTo:
            case juce::Path::Iterator::cubicTo:
            default:
                return false;
        }
    }

    return true;
}
} // namespace

namespace
{
#if QUELARA_SIMD_SSE2
__m128i min32 (__m128i a, __m128i b) noexcept
{
    const auto greater = _mm_cmpgt_epi32 (a, b);
    return _mm_or_si128 (_mm_and_si128 (greater, b), _mm_andnot_si128 (greater, a));
}

__m128i max32 (__m128i a, __m128i b) noexcept
{
    const auto greater = _mm_cmpgt_epi32 (a, b);
    return _mm_or_si128 (_mm_and_si128 (greater, a), _mm_andnot_si128 (greater, b));
}

/** The places of the four lines from points i to i + 1 (i to i + 3) of xs
    and ys, as addLine works them out one by one, passed to addSteps; false,
    having passed none, where a point is too far out for the conversions
    here to round it as the framework does. */
template <typename AddSteps>
bool addFourLines (const float* xs, const float* ys, int topLimit, int heightLimit, AddSteps& addSteps) noexcept
{
    const auto x1 = _mm_loadu_ps (xs), x2 = _mm_loadu_ps (xs + 1);
    const auto y1 = _mm_loadu_ps (ys), y2 = _mm_loadu_ps (ys + 1);
    const auto scaled1 = _mm_mul_ps (y1, _mm_set1_ps (256.0f));
    const auto scaled2 = _mm_mul_ps (y2, _mm_set1_ps (256.0f));

    // The framework rounds through a double, which for these values is
    // rounding to nearest, ties to even, as the conversion does.
    const auto signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto limit = _mm_set1_ps (1073741824.0f);

    if (_mm_movemask_ps (_mm_and_ps (_mm_cmplt_ps (_mm_and_ps (scaled1, signless), limit), _mm_cmplt_ps (_mm_and_ps (scaled2, signless), limit))) != 0xf)
        return false;

    const auto rounded1 = _mm_cvtps_epi32 (scaled1);
    const auto rounded2 = _mm_cvtps_epi32 (scaled2);
    const auto top = _mm_set1_epi32 (topLimit);
    const auto startY = _mm_sub_epi32 (rounded1, top);
    const auto endY = _mm_sub_epi32 (rounded2, top);
    const auto up = _mm_cmpgt_epi32 (startY, endY);
    const auto direction = _mm_or_si128 (_mm_and_si128 (up, _mm_set1_epi32 (1)), _mm_andnot_si128 (up, _mm_set1_epi32 (-1)));
    const auto from = max32 (min32 (startY, endY), _mm_setzero_si128());
    const auto to = min32 (max32 (startY, endY), _mm_set1_epi32 (heightLimit));
    const auto placed = _mm_andnot_si128 (_mm_cmpeq_epi32 (rounded1, rounded2), _mm_cmplt_epi32 (from, to));
    const auto mask = _mm_movemask_ps (_mm_castsi128_ps (placed));

    if (mask == 0)
        return true;

    const auto startX = _mm_mul_ps (_mm_set1_ps (256.0f), x1);
    const auto multiplier = _mm_div_ps (_mm_sub_ps (x2, x1), _mm_sub_ps (y2, y1));

    // The slope's whole part, and 256 where it is beyond 256 or beyond what
    // the conversion takes (which then gives the least int).
    auto k = _mm_cvttps_epi32 (_mm_and_ps (multiplier, signless));
    const auto outside = _mm_or_si128 (_mm_cmpgt_epi32 (k, _mm_set1_epi32 (256)), _mm_cmplt_epi32 (k, _mm_setzero_si128()));
    k = _mm_or_si128 (_mm_and_si128 (outside, _mm_set1_epi32 (256)), _mm_andnot_si128 (outside, k));

    alignas (16) int froms[4], tos[4], starts[4], directions[4], ks[4];
    alignas (16) float startXs[4], multipliers[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (froms), from);
    _mm_store_si128 (reinterpret_cast<__m128i*> (tos), to);
    _mm_store_si128 (reinterpret_cast<__m128i*> (starts), startY);
    _mm_store_si128 (reinterpret_cast<__m128i*> (directions), direction);
    _mm_store_si128 (reinterpret_cast<__m128i*> (ks), k);
    _mm_store_ps (startXs, startX);
    _mm_store_ps (multipliers, multiplier);

    for (int lane = 0; lane < 4; ++lane)
        if ((mask >> lane) & 1)
            addSteps (froms[lane], tos[lane], starts[lane], directions[lane], ks[lane], (double) startXs[lane], (double) multipliers[lane]);

    return true;
}
#endif

/** Every line of an outline, as the framework flattens the path it stands
    for: each sub-path's points transformed, then its lines (four at a time
    where the processor allows it, one by one where not), then a closed
    sub-path's closing line where it has length. */
template <typename AddLine, typename AddSteps>
void addOutlineLines (const Outline& outline, const juce::AffineTransform& transform, int topLimit, int heightLimit, AddLine& addLine, AddSteps& addSteps)
{
    thread_local std::vector<float> xs, ys;
    const auto& points = outline.getPoints();
    const auto identity = transform.isIdentity();

    for (size_t s = 0; s < outline.getNumSubPaths(); ++s)
    {
        const auto first = outline.getSubPathStart (s);
        const auto count = outline.getSubPathEnd (s) - first;
        xs.resize (count);
        ys.resize (count);

        for (size_t i = 0; i < count; ++i)
        {
            auto x = points[first + i].x, y = points[first + i].y;

            if (!identity)
                transform.transformPoint (x, y);

            xs[i] = x;
            ys[i] = y;
        }

        size_t i = 0;

#if QUELARA_SIMD_SSE2
        for (; i + 4 < count; i += 4)
            if (!addFourLines (xs.data() + i, ys.data() + i, topLimit, heightLimit, addSteps))
                for (size_t j = i; j < i + 4; ++j)
                    addLine (xs[j], ys[j], xs[j + 1], ys[j + 1]);
#else
        juce::ignoreUnused (topLimit, heightLimit, addSteps);
#endif

        for (; i + 1 < count; ++i)
            addLine (xs[i], ys[i], xs[i + 1], ys[i + 1]);

        if (outline.isSubPathClosed (s) && (xs[count - 1] != xs[0] || ys[count - 1] != ys[0]))
            addLine (xs[count - 1], ys[count - 1], xs[0], ys[0]);
    }
}
} // namespace

template <typename Lines>
void CoverageTable::makeRows (Lines&& lines, bool useNonZeroWinding)
{
    thread_local std::vector<RowPoint> points;
    size_t numPoints = 0;

    const auto leftLimit = scale * bounds.getX();
    const auto topLimit = scale * bounds.getY();
    const auto rightLimit = scale * bounds.getRight();
    const auto heightLimit = scale * bounds.getHeight();

    // A line's points, one for each step down it, as the framework's table
    // adds them: from y1 to y2 (in 1/256 of a row from the table's top, y1
    // below y2, both within the table), for a line that starts at startY, goes
    // down (direction -1) or up (1), has slope index k and crosses startY at
    // startX (with x in 1/256 of a pixel).
    auto addSteps = [&] (int y1, int y2, int startY, int direction, int k, double startX, double multiplier)
    {
        const auto stepSize = stepSizes.values[k];

        // A point per step; a row's steps end where the row does.
        const auto most = (size_t) (((y2 - 1) / scale - y1 / scale + 1) * stepSizes.perRow[k]);

        if (numPoints + most > points.size())
            points.resize (std::max (numPoints + most, 2 * points.size()));

        auto* const first = points.data() + numPoints;
        auto* point = first;

        do
        {
            const auto step = std::min ({ stepSize, y2 - y1, 256 - (y1 & 255) });
            auto x = juce::roundToInt (startX + multiplier * ((y1 + (step >> 1)) - startY));

            if (x < leftLimit)
                x = leftLimit;
            else if (x >= rightLimit)
                x = rightLimit - 1;

            point->row = y1 >> 8; // y1 is not negative here
            point->x = x;
            point->winding = direction * step;
            ++point;
            y1 += step;
        } while (y1 < y2);

        // The points go down the line; one that goes up has them turned, so
        // that every row gets them in the order the outline passes it (a side
        // going right gives a row rising x, one going left falling x), which
        // keeps a row's stretches long for sortRow.
        if (direction > 0)
            std::reverse (first, point);

        numPoints = (size_t) (point - points.data());
    };

    // A line: its place, then its points.
    auto addLine = [&] (float lineX1, float lineY1, float lineX2, float lineY2)
    {
        auto y1 = juce::roundToInt (lineY1 * 256.0f);
        auto y2 = juce::roundToInt (lineY2 * 256.0f);

        if (y1 == y2)
            return;

        // Ordered and limited without branches: an outline goes up and down
        // unpredictably.
        const auto startY = y1 - topLimit;
        const auto endY = y2 - topLimit;
        const auto direction = startY > endY ? 1 : -1;
        y1 = std::max (std::min (startY, endY), 0);
        y2 = std::min (std::max (startY, endY), heightLimit);

        if (y1 >= y2)
            return;

        const double startX = 256.0f * lineX1;
        const double multiplier = (lineX2 - lineX1) / (lineY2 - lineY1);

        // 256 / (1 + k), limited to 1 to 256, with k the slope's whole part
        // (as a conversion gives it, which can be negative for a huge slope).
        auto k = (int) std::abs (multiplier);

        if (k < 0 || k > 256)
            k = 256;

        addSteps (y1, y2, startY, direction, k, startX, multiplier);
    };

    auto restart = [&numPoints]
    { numPoints = 0; };

    lines (addLine, addSteps, restart);
    setRows (points.data(), numPoints, useNonZeroWinding);
}

CoverageTable::CoverageTable (juce::Rectangle<int> area, const juce::Path& path, const juce::AffineTransform& transform)
    : bounds (area)
{
    makeRows ([&] (auto& addLine, auto&, auto& restart)
              {
                  if (!forEachLine (path, transform, addLine))
                  {
                      // Curves are flattened by the framework.
                      restart();

                      for (juce::PathFlatteningIterator iter (path, transform); iter.next();)
                          addLine (iter.x1, iter.y1, iter.x2, iter.y2);
                  } },
              path.isUsingNonZeroWinding());
}

CoverageTable::CoverageTable (juce::Rectangle<int> area, const Outline& outline, const juce::AffineTransform& transform)
    : bounds (area)
{
    makeRows ([&] (auto& addLine, auto& addSteps, auto&)
              { addOutlineLines (outline, transform, scale * bounds.getY(), scale * bounds.getHeight(), addLine, addSteps); },
              outline.isUsingNonZeroWinding());
}

CoverageTable::CoverageTable (juce::Rectangle<float> rectangle)
    : bounds ((int) std::floor (rectangle.getX()),
              juce::roundToInt (rectangle.getY() * 256.0f) / scale,
              2 + (int) rectangle.getWidth(),
              2 + (int) rectangle.getHeight())
{
    const auto height = std::max (bounds.getHeight(), 0);
    setRowsEmpty (height);

    const auto x1 = juce::roundToInt ((float) scale * rectangle.getX());
    const auto x2 = juce::roundToInt ((float) scale * rectangle.getRight());
    const auto y1 = juce::roundToInt ((float) scale * rectangle.getY()) - (bounds.getY() * scale);
    const auto y2 = juce::roundToInt ((float) scale * rectangle.getBottom()) - (bounds.getY() * scale);

    if (x2 <= x1 || y2 <= y1)
    {
        bounds.setHeight (0);
        return;
    }

    auto addRow = [&] (int row, int level)
    {
        if (row < 0 || row >= height)
            return;

        rowStart[(size_t) row] = (int) items.size();
        rowCount[(size_t) row] = 2;
        items.push_back ({ x1, level });
        items.push_back ({ x2, 0 });
    };

    if (y1 / scale == y2 / scale)
    {
        addRow (0, y2 - y1);
    }
    else
    {
        int row = 0;
        addRow (row++, 255 - (y1 & 255));

        while (row < y2 / scale)
            addRow (row++, 255);

        addRow (row, y2 & 255);
    }
}

CoverageTable::CoverageTable (const juce::RectangleList<int>& rectangles)
    : bounds (rectangles.getBounds())
{
    std::vector<RowPoint> points;

    for (const auto& r : rectangles)
        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            points.push_back ({ y - bounds.getY(), scale * r.getX(), 255 });
            points.push_back ({ y - bounds.getY(), scale * r.getRight(), -255 });
        }

    setRows (points.data(), points.size(), true);
}

bool CoverageTable::isEmpty() const noexcept
{
    for (int r = 0; r < bounds.getHeight(); ++r)
        if (rowCount[(size_t) r] > 1)
            return false;

    return true;
}

juce::Rectangle<int> CoverageTable::getInkBounds() const noexcept
{
    struct Extent
    {
        int left = std::numeric_limits<int>::max(), right = std::numeric_limits<int>::min();
        int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
        int y = 0;

        void setEdgeTableYPos (int newY) noexcept { y = newY; }
        void handleEdgeTablePixel (int x, int) noexcept { add (x, 1); }
        void handleEdgeTablePixelFull (int x) noexcept { add (x, 1); }
        void handleEdgeTableLine (int x, int width, int) noexcept { add (x, width); }
        void handleEdgeTableLineFull (int x, int width) noexcept { add (x, width); }

        void add (int x, int width) noexcept
        {
            left = std::min (left, x);
            right = std::max (right, x + width);
            top = std::min (top, y);
            bottom = std::max (bottom, y + 1);
        }
    } extent;

    iterate (extent);

    if (extent.right <= extent.left)
        return {};

    return juce::Rectangle<int>::leftTopRightBottom (extent.left, extent.top, extent.right, extent.bottom);
}

void CoverageTable::intersectRow (int row, const Item* other, int otherCount, std::vector<Item>& out) const
{
    // As juce::EdgeTable::intersectWithEdgeTableLine, into out.
    const auto* src = items.data() + rowStart[(size_t) row];
    auto srcNum1 = rowCount[(size_t) row];

    if (srcNum1 == 0)
        return;

    auto srcNum2 = otherCount;

    if (srcNum2 == 0)
        return;

    const auto right = bounds.getRight() * scale;
    const auto start = out.size();

    // A row within one pair of points, as from a rectangle: cut to its range
    // (as juce::EdgeTable::clipEdgeTableLineToRange).
    if (srcNum2 == 2 && other[0].level >= 255)
    {
        const auto x1 = other[0].x;
        const auto x2 = std::min (right, other[1].x);
        int count = srcNum1;
        int last = count - 1;

        out.insert (out.end(), src, src + count);
        auto* dest = out.data() + start;

        if (x2 < dest[last].x)
        {
            if (x2 <= dest[0].x)
            {
                out.resize (start);
                return;
            }

            while (x2 < dest[last - 1].x)
            {
                --count;
                --last;
            }

            dest[last] = { x2, 0 };
        }

        if (x1 > dest[0].x)
        {
            while (dest[last].x > x1)
                --last;

            const auto removed = last;

            if (removed > 0)
            {
                count -= removed;
                std::memmove (dest, dest + last, (size_t) count * sizeof (Item));
            }

            dest[0].x = x1;
        }

        out.resize (start + (size_t) count);
        return;
    }

    // A row of this table within one pair of points, as a clip's row away
    // from its corners: the other row's points taken in turn, as the merge
    // below takes them when this row has only those two.
    if (srcNum1 == 2)
    {
        out.resize (start + (size_t) (srcNum2 + 3));
        auto* written = out.data() + start;
        int lastX = std::numeric_limits<int>::min(), lastLevel = 0, level2 = 0, i2 = 0;

        // False where the merge stops, at the right edge.
        auto take = [&] (int nextX, int level1)
        {
            if (nextX > lastX)
            {
                if (nextX >= right)
                    return false;

                lastX = nextX;
                const auto nextLevel = (level1 * (level2 + 1)) / scale;

                if (nextLevel != lastLevel)
                {
                    lastLevel = nextLevel;
                    *written++ = { nextX, nextLevel };
                }
            }

            return true;
        };

        // The other row up to this row's first point, then that point (with
        // the other's point there, if it has one), the other row up to this
        // row's last point, and that point. The merge ends where the other
        // row does.
        auto going = true;
        int level1 = 0;

        for (int point = 0; point < 2 && going; ++point)
        {
            const auto x = src[point].x;

            for (; going && i2 < otherCount && other[i2].x < x; ++i2)
            {
                level2 = other[i2].level;
                going = take (other[i2].x, level1);
            }

            if (!going || i2 == otherCount)
                break;

            if (other[i2].x == x)
                level2 = other[i2++].level;

            level1 = src[point].level;
            going = take (x, level1);
        }

        if (lastLevel > 0)
            *written++ = { right, 0 };

        out.resize ((size_t) (written - out.data()));
        return;
    }

    // Room for every point of both rows and the closing one, written through
    // a pointer and cut to what was written.
    out.resize (start + (size_t) (srcNum1 + srcNum2 + 1));
    auto* written = out.data() + start;

    int i1 = 0, i2 = 0;
    auto x1 = src[0].x;
    auto x2 = other[0].x;
    int level1 = 0, level2 = 0;
    int lastX = std::numeric_limits<int>::min(), lastLevel = 0;
    constexpr int beyond = std::numeric_limits<int>::max(); // read after a row's last item, never used

    while (srcNum1 > 0 && srcNum2 > 0)
    {
        int nextX;

        if (x1 <= x2)
        {
            if (x1 == x2)
            {
                level2 = other[i2].level;
                x2 = i2 + 1 < otherCount ? other[i2 + 1].x : beyond;
                ++i2;
                --srcNum2;
            }

            nextX = x1;
            level1 = src[i1].level;
            x1 = i1 + 1 < rowCount[(size_t) row] ? src[i1 + 1].x : beyond;
            ++i1;
            --srcNum1;
        }
        else
        {
            nextX = x2;
            level2 = other[i2].level;
            x2 = i2 + 1 < otherCount ? other[i2 + 1].x : beyond;
            ++i2;
            --srcNum2;
        }

        if (nextX > lastX)
        {
            if (nextX >= right)
                break;

            lastX = nextX;
            const auto nextLevel = (level1 * (level2 + 1)) / scale;

            if (nextLevel != lastLevel)
            {
                lastLevel = nextLevel;
                *written++ = { nextX, nextLevel };
            }
        }
    }

    if (lastLevel > 0)
        *written++ = { right, 0 };

    out.resize ((size_t) (written - out.data()));
}

void CoverageTable::clipToTable (const CoverageTable& other)
{
    const auto clipped = other.bounds.getIntersection (bounds);

    if (clipped.isEmpty())
    {
        bounds.setHeight (0);
        setRowsEmpty (0);
        return;
    }

    const auto top = clipped.getY() - bounds.getY();
    const auto bottom = clipped.getBottom() - bounds.getY();

    if (bottom < bounds.getHeight())
        bounds.setHeight (bottom);

    if (clipped.getRight() < bounds.getRight())
        bounds.setRight (clipped.getRight());

    const auto height = bounds.getHeight();
    thread_local std::vector<Item> out;
    out.clear();
    out.reserve (items.size() + 16);

    thread_local std::vector<int> starts, counts;
    starts.assign ((size_t) height, 0);
    counts.assign ((size_t) height, 0);
    const auto otherOffset = clipped.getY() - other.bounds.getY() - top;

    for (int r = top; r < height; ++r)
    {
        const auto o = r + otherOffset;
        const auto first = out.size();
        intersectRow (r, other.items.data() + other.rowStart[(size_t) o], other.rowCount[(size_t) o], out);
        starts[(size_t) r] = (int) first;
        counts[(size_t) r] = (int) (out.size() - first);
    }

    // The scratch vectors keep the old rows' storage for the next clip.
    items.swap (out);
    rowStart.swap (starts);
    rowCount.swap (counts);
}
} // namespace QuUI
