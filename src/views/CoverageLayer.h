#pragma once

#include "views/CoverageTable.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace QuUI
{
/** A region of device pixels row by row: for each row, its spans in order. */
class RowSpans
{
public:
    /** Takes the rectangles of a region (disjoint, as a juce::RectangleList
        keeps them). Storage is reused: nothing is allocated once it is large
        enough. */
    void set (const juce::RectangleList<int>& region);

    bool isEmpty() const noexcept { return bounds.isEmpty(); }
    juce::Rectangle<int> getBounds() const noexcept { return bounds; }

    /** The spans [start, end) of row y, from left to right; count is set to
        their number (0 outside the region). */
    const juce::Range<int>* row (int y, int& count) const noexcept;

    /** Calls visit (y, span) for every span, row by row from the top. */
    template <typename Visit>
    void forEachSpan (Visit&& visit) const
    {
        for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
        {
            int count = 0;
            const auto* spansOfRow = row (y, count);

            for (int i = 0; i < count; ++i)
                visit (y, spansOfRow[i]);
        }
    }

private:
    juce::Rectangle<int> bounds;
    std::vector<int> firstSpan; // per row of bounds, and one more
    std::vector<juce::Range<int>> spans;
    std::vector<int> scratch;
};

/** A shape's coverage as the framework's software renderer fills it (its edge
    table, through the clip the fill had), with the fill: a colour or a linear
    gradient, prepared as the renderer prepares them. Filling the layer into an
    image through a region writes exactly the pixels the renderer would write
    there, with the same arithmetic, and nothing outside the region. */
class CoverageLayer
{
public:
    CoverageLayer();

    /** The shape's coverage (null or empty: the layer draws nothing); layers
        may share one. */
    void setCoverage (std::shared_ptr<CoverageTable> coverage) noexcept { table = std::move (coverage); }
    void clear() noexcept { table.reset(); }

    /** The device pixels the layer can touch (empty when it draws nothing). */
    juce::Rectangle<int> getBounds() const noexcept;

    /** The smallest rectangle of the pixels a fill of the layer changes. */
    juce::Rectangle<int> getInkBounds() const noexcept { return table != nullptr ? table->getInkBounds() : juce::Rectangle<int>(); }

    /** Filled with a colour (as juce::Graphics::setColour). */
    void setColour (juce::Colour colour) noexcept;

    /** Filled with a linear gradient in the coordinates of a context whose
        transform to device pixels is deviceTransform (as setGradientFill; a
        radial gradient is not taken). */
    void setGradient (const juce::ColourGradient& gradient, const juce::RenderingHelpers::TranslationOrTransform& deviceTransform);

    /** Fills the layer into dest (ARGB) where it lies in region. */
    void fill (const juce::Image::BitmapData& dest, const RowSpans& region) const;

    /** The same, but where the shape covers a pixel wholly and dest still
        holds under's pixel there, the pixel is taken from filledUnder, which
        holds under with this layer's fill over all of it (see fillWhole). */
    void fill (const juce::Image::BitmapData& dest, const RowSpans& region, const juce::Image::BitmapData& under, const juce::Image::BitmapData& filledUnder) const;

    /** Fills every pixel of region as the layer fills the pixels its shape
        covers wholly. */
    void fillWhole (const juce::Image::BitmapData& dest, const RowSpans& region) const;

    /** Fills first and then second, two layers of the same coverage, in one
        pass: each pixel gets first's fill and then second's, as from two fills. */
    static void fillTogether (const CoverageLayer& first, const CoverageLayer& second, const juce::Image::BitmapData& dest, const RowSpans& region);

private:
    std::shared_ptr<CoverageTable> table;
    bool isGradient = false;
    juce::PixelARGB colour;
    juce::ColourGradient gradient;
    juce::AffineTransform gradientTransform;
    bool gradientIsIdentity = true;
    juce::HeapBlock<juce::PixelARGB> lookup;
    int numLookupEntries = 0;

    /** Calls visit with the renderer's filler of this layer for dest. */
    template <typename Visit>
    void withFiller (const juce::Image::BitmapData& dest, Visit&& visit) const;

    template <typename Iterator>
    void render (Iterator& iterator, const juce::Image::BitmapData& dest) const;
};

/** Makes the coverage of shapes as a context with a given device transform
    and clip fills them: clipBounds is the bounds of the context's clip (it
    bounds every edge table the renderer makes), clip the clip's own edge table
    when the context was clipped to a shape, null when only to rectangles that
    cover clipBounds. */
struct CoverageBuilder
{
    using Table = std::unique_ptr<CoverageTable>;

    const juce::RenderingHelpers::TranslationOrTransform& transform;
    juce::Rectangle<int> clipBounds;
    const CoverageTable* clip = nullptr;

    /** As juce::Graphics::fillPath. */
    Table fill (const juce::Path& path) const;

    /** As juce::Graphics::fillPath of the path an outline stands for. */
    Table fill (const Outline& outline) const;

    /** As juce::Graphics::strokePath. */
    Table stroke (const juce::Path& path, const juce::PathStrokeType& type) const;

    /** As juce::Graphics::fillRect of a rectangle with fractional edges (with
        a colour or a gradient, which the renderer clips the same way). */
    Table fillRect (juce::Rectangle<float> area) const;

    /** The clip the context has after reduceClipRegion (path). */
    Table clipTo (const juce::Path& path) const;
    Table clipTo (const Outline& outline) const;
};
} // namespace QuUI
