#include "views/CoverageLayer.h"

#include "dsp/Simd.h"
#include "views/BlendFillers.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace QuUI
{
//==============================================================================
void RowSpans::set (const juce::RectangleList<int>& region)
{
    bounds = region.getBounds();
    spans.clear();

    const auto rows = std::max (bounds.getHeight(), 0);
    firstSpan.assign ((size_t) rows + 1, 0);

    if (rows == 0)
        return;

    // Count the spans of each row, then place them.
    for (const auto& r : region)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            ++firstSpan[(size_t) (y - bounds.getY()) + 1];

    for (int i = 0; i < rows; ++i)
        firstSpan[(size_t) i + 1] += firstSpan[(size_t) i];

    spans.resize ((size_t) firstSpan[(size_t) rows]);
    std::vector<int>& next = scratch;
    next.assign (firstSpan.begin(), firstSpan.end() - 1);

    for (const auto& r : region)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            spans[(size_t) next[(size_t) (y - bounds.getY())]++] = { r.getX(), r.getRight() };

    // In order along each row, touching spans joined.
    int written = 0;

    for (int i = 0; i < rows; ++i)
    {
        const auto begin = spans.begin() + firstSpan[(size_t) i];
        const auto end = spans.begin() + firstSpan[(size_t) i + 1];
        std::sort (begin, end, [] (juce::Range<int> a, juce::Range<int> b)
                   { return a.getStart() < b.getStart(); });

        const int rowStart = written;

        for (auto it = begin; it != end; ++it)
        {
            if (written > rowStart && spans[(size_t) written - 1].getEnd() >= it->getStart())
                spans[(size_t) written - 1].setEnd (std::max (spans[(size_t) written - 1].getEnd(), it->getEnd()));
            else
                spans[(size_t) written++] = *it;
        }

        firstSpan[(size_t) i] = rowStart;
    }

    firstSpan[(size_t) rows] = written;
}

const juce::Range<int>* RowSpans::row (int y, int& count) const noexcept
{
    const auto i = y - bounds.getY();

    if (i < 0 || i >= bounds.getHeight())
    {
        count = 0;
        return nullptr;
    }

    count = firstSpan[(size_t) i + 1] - firstSpan[(size_t) i];
    return spans.data() + firstSpan[(size_t) i];
}

//==============================================================================
namespace
{
/** Passes on what an edge table iteration delivers inside a region: a run
    that crosses the region's edges is cut into the pieces inside it, each
    delivered the same way as the whole run (so filled with the same
    arithmetic). Runs arrive from left to right along each row. */
template <typename Callback>
struct RegionFilter
{
    Callback& callback;
    const RowSpans& region;
    const juce::Range<int>* spans = nullptr;
    int numSpans = 0;
    int next = 0; // the first span that does not end before the last run

    void setEdgeTableYPos (int y) noexcept
    {
        spans = region.row (y, numSpans);
        next = 0;

        if (numSpans > 0)
            callback.setEdgeTableYPos (y);
    }

    /** Skips the spans that end at or before x. */
    void advanceTo (int x) noexcept
    {
        while (next < numSpans && spans[next].getEnd() <= x)
            ++next;
    }

    bool contains (int x) noexcept
    {
        advanceTo (x);
        return next < numSpans && spans[next].getStart() <= x;
    }

    template <typename Deliver>
    void forEachPiece (int x, int width, Deliver&& deliver) noexcept
    {
        const auto end = x + width;
        advanceTo (x);

        for (int i = next; i < numSpans && spans[i].getStart() < end; ++i)
        {
            const auto start = std::max (x, spans[i].getStart());
            const auto stop = std::min (end, spans[i].getEnd());

            if (start < stop)
                deliver (start, stop - start);
        }
    }

    void handleEdgeTablePixel (int x, int alpha) noexcept
    {
        if (contains (x))
            callback.handleEdgeTablePixel (x, alpha);
    }

    void handleEdgeTablePixelFull (int x) noexcept
    {
        if (contains (x))
            callback.handleEdgeTablePixelFull (x);
    }

    void handleEdgeTableLine (int x, int width, int alpha) noexcept
    {
        forEachPiece (x, width, [this, alpha] (int start, int n)
                      { callback.handleEdgeTableLine (start, n, alpha); });
    }

    void handleEdgeTableLineFull (int x, int width) noexcept
    {
        forEachPiece (x, width, [this] (int start, int n)
                      { callback.handleEdgeTableLineFull (start, n); });
    }
};

/** As RegionFilter, and where the shape covers a pixel wholly and the
    destination still holds the pixel of the layers below, copies the pixel of
    the filled copy of those layers instead of blending again: the same value,
    as the full fill of a pixel depends on nothing but the pixel below and the
    position. */
template <typename Callback>
struct FilledUnderFilter
{
    RegionFilter<Callback> region;
    const juce::Image::BitmapData& dest;
    const juce::Image::BitmapData& under;
    const juce::Image::BitmapData& filledUnder;
    juce::uint32* destLine = nullptr;
    const juce::uint32* underLine = nullptr;
    const juce::uint32* filledLine = nullptr;

    void setEdgeTableYPos (int y) noexcept
    {
        region.setEdgeTableYPos (y);

        if (region.numSpans > 0)
        {
            destLine = reinterpret_cast<juce::uint32*> (dest.getLinePointer (y));
            underLine = reinterpret_cast<const juce::uint32*> (under.getLinePointer (y));
            filledLine = reinterpret_cast<const juce::uint32*> (filledUnder.getLinePointer (y));
        }
    }

    void whole (int x, int n) noexcept
    {
        const auto end = x + n;

        while (x < end)
        {
            // The longest stretch still as below, copied at once; then the
            // stretch that is not (where a layer before this one drew),
            // filled as one run.
            auto same = x;

#if QUELARA_SIMD_SSE2
            // Four pixels at a time while all four are as below.
            while (same + 4 <= end)
            {
                const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (destLine + same));
                const auto u = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (underLine + same));

                if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (d, u)) != 0xffff)
                    break;

                same += 4;
            }
#endif

            while (same < end && destLine[same] == underLine[same])
                ++same;

            if (same > x)
                std::memcpy (destLine + x, filledLine + x, (size_t) (same - x) * sizeof (juce::uint32));

            auto changed = same;

            while (changed < end && destLine[changed] != underLine[changed])
                ++changed;

            if (changed > same)
                region.callback.handleEdgeTableLineFull (same, changed - same);

            x = changed;
        }
    }

    void handleEdgeTablePixel (int x, int alpha) noexcept { region.handleEdgeTablePixel (x, alpha); }

    void handleEdgeTablePixelFull (int x) noexcept
    {
        if (region.contains (x))
            whole (x, 1);
    }

    void handleEdgeTableLine (int x, int width, int alpha) noexcept
    {
        if (alpha < 0xff)
            region.handleEdgeTableLine (x, width, alpha);
        else
            region.forEachPiece (x, width, [this] (int start, int n)
                                 { whole (start, n); });
    }

    void handleEdgeTableLineFull (int x, int width) noexcept
    {
        region.forEachPiece (x, width, [this] (int start, int n)
                             { whole (start, n); });
    }
};

/** An edge table iterated inside a region. */
struct FilteredTable
{
    const CoverageTable& table;
    const RowSpans& region;

    template <typename Callback>
    void iterate (Callback& callback) const noexcept
    {
        RegionFilter<Callback> filter{ callback, region };
        table.iterate (filter, region.getBounds().getY(), region.getBounds().getBottom());
    }
};

/** An edge table iterated inside a region, with the filled copy of what is below. */
struct FilledUnderTable
{
    const CoverageTable& table;
    const RowSpans& region;
    const juce::Image::BitmapData& dest;
    const juce::Image::BitmapData& under;
    const juce::Image::BitmapData& filledUnder;

    template <typename Callback>
    void iterate (Callback& callback) const noexcept
    {
        FilledUnderFilter<Callback> filter{ { callback, region }, dest, under, filledUnder };
        table.iterate (filter, region.getBounds().getY(), region.getBounds().getBottom());
    }
};

/** Every pixel of a region, delivered as wholly covered. */
struct WholeRegion
{
    const RowSpans& region;

    template <typename Callback>
    void iterate (Callback& callback) const noexcept
    {
        const auto bounds = region.getBounds();

        for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
        {
            int count = 0;
            const auto* spans = region.row (y, count);

            if (count == 0)
                continue;

            callback.setEdgeTableYPos (y);

            for (int i = 0; i < count; ++i)
                callback.handleEdgeTableLineFull (spans[i].getStart(), spans[i].getLength());
        }
    }
};
} // namespace

//==============================================================================
CoverageLayer::CoverageLayer() = default;

juce::Rectangle<int> CoverageLayer::getBounds() const noexcept
{
    return table != nullptr && !table->isEmpty() ? table->getMaximumBounds() : juce::Rectangle<int>();
}

void CoverageLayer::setColour (juce::Colour newColour) noexcept
{
    isGradient = false;
    colour = newColour.getPixelARGB();
}

void CoverageLayer::setGradient (const juce::ColourGradient& newGradient, const juce::RenderingHelpers::TranslationOrTransform& deviceTransform)
{
    // As the renderer prepares a gradient fill of a shape: in device pixels,
    // sampled at pixel centres, and reduced to its end points when the
    // transform is a translation.
    jassert (!newGradient.isRadial);
    isGradient = true;
    gradient = newGradient;
    gradient.multiplyOpacity (1.0f);

    auto t = deviceTransform.getTransformWith ({}).translated (-0.5f, -0.5f);
    gradientIsIdentity = t.isOnlyTranslation();

    if (gradientIsIdentity)
    {
        gradient.point1.applyTransform (t);
        gradient.point2.applyTransform (t);
        t = {};
    }

    gradientTransform = t;
    numLookupEntries = gradient.createLookupTable (gradientTransform, lookup);
}

template <typename Visit>
void CoverageLayer::withFiller (const juce::Image::BitmapData& dest, Visit&& visit) const
{
    if (dest.pixelFormat != juce::Image::ARGB)
        return;

    // The fillers the renderer makes for a shape (a linear gradient's, or a
    // colour's blending into what is there), as blend's fillers that write
    // the same pixels.
    if (isGradient)
    {
        blend::LinearGradient filler (dest, gradient, gradientTransform, lookup, numLookupEntries);
        visit (filler);
    }
    else
    {
        blend::Solid filler (dest, colour);
        visit (filler);
    }
}

template <typename Iterator>
void CoverageLayer::render (Iterator& iterator, const juce::Image::BitmapData& dest) const
{
    withFiller (dest, [&iterator] (auto& filler)
                { iterator.iterate (filler); });
}

namespace
{
/** Two fillers taking every run in turn. */
template <typename First, typename Second>
struct BothFillers
{
    First& first;
    Second& second;

    void setEdgeTableYPos (int y) noexcept
    {
        first.setEdgeTableYPos (y);
        second.setEdgeTableYPos (y);
    }

    void handleEdgeTablePixel (int x, int alpha) noexcept
    {
        first.handleEdgeTablePixel (x, alpha);
        second.handleEdgeTablePixel (x, alpha);
    }

    void handleEdgeTablePixelFull (int x) noexcept
    {
        first.handleEdgeTablePixelFull (x);
        second.handleEdgeTablePixelFull (x);
    }

    void handleEdgeTableLine (int x, int width, int alpha) noexcept
    {
        first.handleEdgeTableLine (x, width, alpha);
        second.handleEdgeTableLine (x, width, alpha);
    }

    void handleEdgeTableLineFull (int x, int width) noexcept
    {
        first.handleEdgeTableLineFull (x, width);
        second.handleEdgeTableLineFull (x, width);
    }
};
} // namespace

void CoverageLayer::fillTogether (const CoverageLayer& first, const CoverageLayer& second, const juce::Image::BitmapData& dest, const RowSpans& region)
{
    jassert (first.table == second.table);

    if (region.isEmpty() || !first.getBounds().intersects (region.getBounds()))
        return;

    first.withFiller (dest, [&] (auto& a)
                      { second.withFiller (dest, [&] (auto& b)
                                           {
                                               BothFillers<std::remove_reference_t<decltype (a)>, std::remove_reference_t<decltype (b)>> both{ a, b };
                                               FilteredTable{ *first.table, region }.iterate (both); }); });
}

void CoverageLayer::fill (const juce::Image::BitmapData& dest, const RowSpans& region) const
{
    if (region.isEmpty() || !getBounds().intersects (region.getBounds()))
        return;

    FilteredTable iterator{ *table, region };
    render (iterator, dest);
}

void CoverageLayer::fill (const juce::Image::BitmapData& dest, const RowSpans& region, const juce::Image::BitmapData& under, const juce::Image::BitmapData& filledUnder) const
{
    if (region.isEmpty() || !getBounds().intersects (region.getBounds()))
        return;

    FilledUnderTable iterator{ *table, region, dest, under, filledUnder };
    render (iterator, dest);
}

void CoverageLayer::fillWhole (const juce::Image::BitmapData& dest, const RowSpans& region) const
{
    if (region.isEmpty())
        return;

    WholeRegion iterator{ region };
    render (iterator, dest);
}

//==============================================================================
namespace
{
CoverageBuilder::Table emptyTable()
{
    return std::make_unique<CoverageTable>();
}
} // namespace

namespace
{
/** As juce::Graphics::fillPath, of a path or an outline. */
template <typename Shape>
CoverageBuilder::Table fillShape (const CoverageBuilder& builder, const Shape& path)
{
    const auto trans = builder.transform.getTransformWith ({});
    const auto pathBounds = path.getBoundsTransformed (trans).getSmallestIntegerContainer();
    const auto clipBounds = builder.clipBounds;

    if (path.isEmpty() || clipBounds.isEmpty() || !pathBounds.intersects (clipBounds))
        return emptyTable();

    // The renderer's table spans the whole clip; rows without the shape stay
    // empty, so only the shape's rows are made. Its left and right edges are
    // the clip's, which decide where an outline beyond them is placed.
    const auto rows = clipBounds.withTop (std::max (clipBounds.getY(), pathBounds.getY() - 1))
                          .withBottom (std::min (clipBounds.getBottom(), pathBounds.getBottom() + 1));
    auto coverage = std::make_unique<CoverageTable> (rows, path, trans);

    if (builder.clip != nullptr)
        coverage->clipToTable (*builder.clip);

    return coverage;
}

/** The clip a context has after reduceClipRegion (path), of a path or an outline. */
template <typename Shape>
CoverageBuilder::Table clipToShape (const CoverageBuilder& builder, const Shape& path)
{
    auto result = builder.clip != nullptr ? std::make_unique<CoverageTable> (*builder.clip)
                                          : std::make_unique<CoverageTable> (juce::RectangleList<int> (builder.clipBounds));

    // The outline's table over the rows it is in (as in fill); the rows
    // outside it clip everything away.
    const auto trans = builder.transform.getTransformWith ({});
    const auto bounds = result->getMaximumBounds();
    const auto pathBounds = path.getBoundsTransformed (trans).getSmallestIntegerContainer();
    const auto rows = bounds.withTop (std::max (bounds.getY(), pathBounds.getY() - 1)).withBottom (std::min (bounds.getBottom(), pathBounds.getBottom() + 1));

    if (path.isEmpty() || rows.isEmpty())
        *result = CoverageTable();
    else
        result->clipToTable (CoverageTable (rows, path, trans));

    return result;
}
} // namespace

CoverageBuilder::Table CoverageBuilder::fill (const juce::Path& path) const
{
    return fillShape (*this, path);
}

CoverageBuilder::Table CoverageBuilder::fill (const Outline& outline) const
{
    return fillShape (*this, outline);
}

CoverageBuilder::Table CoverageBuilder::stroke (const juce::Path& path, const juce::PathStrokeType& type) const
{
    juce::Path outline;
    type.createStrokedPath (outline, path, {}, transform.getPhysicalPixelScaleFactor());
    return fill (outline);
}

CoverageBuilder::Table CoverageBuilder::fillRect (juce::Rectangle<float> area) const
{
    const auto device = transform.isOnlyTranslated ? transform.translated (area) : transform.transformed (area);
    const auto clipped = clipBounds.toFloat().getIntersection (device);

    if (clipped.isEmpty())
        return emptyTable();

    auto coverage = std::make_unique<CoverageTable> (clipped);

    if (clip != nullptr)
        coverage->clipToTable (*clip);

    return coverage;
}

CoverageBuilder::Table CoverageBuilder::clipTo (const juce::Path& path) const
{
    return clipToShape (*this, path);
}

CoverageBuilder::Table CoverageBuilder::clipTo (const Outline& outline) const
{
    return clipToShape (*this, outline);
}
} // namespace QuUI
