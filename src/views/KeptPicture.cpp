#include "views/KeptPicture.h"

#include <algorithm>
#include <cstring>

namespace QuUI
{
namespace
{
/** The largest images kept, in device pixels on a side. */
constexpr int largestSide = 8192;

/** n opaque ARGB pixels into RGB ones. */
void copyWithoutAlpha (const juce::uint8* from, juce::uint8* to, int n) noexcept
{
#if JUCE_LITTLE_ENDIAN && !JUCE_MAC
    // An opaque pixel's blue, green and red bytes, in the order both formats
    // keep them here: four pixels into three words at a time.
    int x = 0;

    for (; x + 4 <= n; x += 4, from += 16, to += 12)
    {
        juce::uint32 p[4], q[3];
        std::memcpy (p, from, sizeof (p));
        q[0] = (p[0] & 0xffffffu) | (p[1] << 24);
        q[1] = ((p[1] >> 8) & 0xffffu) | (p[2] << 16);
        q[2] = ((p[2] >> 16) & 0xffu) | (p[3] << 8);
        std::memcpy (to, q, sizeof (q));
    }

    for (; x < n; ++x, from += 4, to += 3)
    {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
#else
    for (int x = 0; x < n; ++x)
        reinterpret_cast<juce::PixelRGB*> (to)[x].set (reinterpret_cast<const juce::PixelARGB*> (from)[x]);
#endif
}
} // namespace

void KeptPicture::setBackdrop (juce::Component* parentThatPaintsBehind) noexcept
{
    if (backdrop != parentThatPaintsBehind)
    {
        backdrop = parentThatPaintsBehind;
        complete = false;
    }
}

bool KeptPicture::prepare (const DeviceChain& newChain)
{
    const auto bounds = newChain.getClipBounds();
    const auto keepable = newChain.isValid() && bounds.getX() >= 0 && bounds.getY() >= 0 && bounds.getRight() <= largestSide && bounds.getBottom() <= largestSide;

    if (!keepable)
    {
        chain = newChain;
        ground = base = filled = picture = opaque = {};
        complete = false;
        return false;
    }

    if (!(newChain == chain && picture.isValid()))
    {
        chain = newChain;
        complete = false;

        if (picture.getWidth() != bounds.getRight() || picture.getHeight() != bounds.getBottom())
        {
            auto make = [&bounds]
            { return juce::Image (juce::Image::ARGB, bounds.getRight(), bounds.getBottom(), true, juce::SoftwareImageType()); };

            ground = make();
            base = make();
            filled = make();
            picture = make();
        }
    }

    if (backdrop == nullptr)
    {
        opaque = {};
    }
    else if (opaque.getWidth() != picture.getWidth() || opaque.getHeight() != picture.getHeight())
    {
        opaque = juce::Image (juce::Image::RGB, picture.getWidth(), picture.getHeight(), true, juce::SoftwareImageType());
        complete = false;
    }

    if (!complete)
        opaqueCurrent = false;

    return true;
}

void KeptPicture::drawWithFramework (juce::Image& image, juce::Rectangle<int> area, bool behind, const std::function<void (juce::Graphics&)>& draw)
{
    const auto view = chain.getClipBounds();
    area = area.getIntersection (view);

    if (area.isEmpty())
        return;

    // The framework draws the first pixel of each row of a clip, and the
    // last where a shape's outline goes on past the clip's right edge,
    // differently from a paint of the whole view: as a pixel on its own
    // rather than part of a run, and with the outline moved into the last
    // pixel. So the area is drawn one pixel wider on either side (the view's
    // own edges excepted, which a whole paint has too), and those two columns
    // are put back as they were. Within the area every shape then has the
    // runs and coverage it has in the whole paint.
    const auto wider = juce::Rectangle<int>::leftTopRightBottom (area.getX() - 1, area.getY(), area.getRight() + 1, area.getBottom()).getIntersection (view);
    const int columns[2] = { wider.getX() < area.getX() ? wider.getX() : -1, wider.getRight() > area.getRight() ? wider.getRight() - 1 : -1 };
    const auto rows = area.getHeight();

    keptColumns.resize ((size_t) (2 * rows));

    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int c = 0; c < 2; ++c)
            if (columns[c] >= 0)
                for (int y = 0; y < rows; ++y)
                    keptColumns[(size_t) (c * rows + y)] = *reinterpret_cast<const juce::uint32*> (pixels.getPixelPointer (columns[c], area.getY() + y));
    }

    if (behind)
        image.clear (area);

    {
        juce::Graphics g (image);
        g.reduceClipRegion (wider);

        if (behind && backdrop != nullptr && chain.getNumSteps() > 0)
        {
            // As the framework paints the parent, then the view over it.
            chain.apply (g, chain.getNumSteps() - 1);

            {
                juce::Graphics::ScopedSaveState state (g);
                backdrop->paint (g);
            }

            chain.applyStep (g, chain.getNumSteps() - 1);
        }
        else
        {
            chain.apply (g);
        }

        draw (g);
    }

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int c = 0; c < 2; ++c)
        if (columns[c] >= 0)
            for (int y = 0; y < rows; ++y)
                *reinterpret_cast<juce::uint32*> (pixels.getPixelPointer (columns[c], area.getY() + y)) = keptColumns[(size_t) (c * rows + y)];
}

void KeptPicture::copyRows (const juce::Image& from, juce::Image& to, const RowSpans& region) const
{
    const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dest (to, juce::Image::BitmapData::writeOnly);

    region.forEachSpan ([&] (int y, juce::Range<int> span)
                        { std::memcpy (dest.getPixelPointer (span.getStart(), y), source.getPixelPointer (span.getStart(), y), (size_t) span.getLength() * sizeof (juce::uint32)); });
}

void KeptPicture::copyOpaque (const RowSpans& region) const
{
    if (!opaque.isValid())
        return;

    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dest (opaque, juce::Image::BitmapData::writeOnly);

    region.forEachSpan ([&] (int y, juce::Range<int> span)
                        { copyWithoutAlpha (source.getPixelPointer (span.getStart(), y), dest.getPixelPointer (span.getStart(), y), span.getLength()); });
}

void KeptPicture::makeBase (const std::function<void (juce::Graphics&)>& drawGround, const std::vector<const CoverageLayer*>& cover, const CoverageLayer* filledLayer)
{
    if (!isPrepared())
        return;

    const auto view = chain.getClipBounds();
    drawWithFramework (ground, view, true, drawGround);

    spans.set (juce::RectangleList<int> (view));
    copyRows (ground, base, spans);

    {
        const juce::Image::BitmapData dest (base, juce::Image::BitmapData::readWrite);

        for (const auto* layer : cover)
            layer->fill (dest, spans);
    }

    copyRows (base, filled, spans);

    if (filledLayer != nullptr)
        filledLayer->fillWhole (juce::Image::BitmapData (filled, juce::Image::BitmapData::readWrite), spans);
}

juce::Rectangle<int> KeptPicture::inkOf (juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& draw) const
{
    area = area.getIntersection (chain.getClipBounds());

    if (!isPrepared() || area.isEmpty())
        return {};

    // The picture's own size, so that the drawing lands on the same device
    // positions as in the picture; cleared, so that every pixel it changes
    // shows. (Over the picture's pixels a fill changes exactly the pixels it
    // gives a colour of any alpha: one that multiplies to nothing leaves the
    // pixel as it was.)
    juce::Image scratch (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true, juce::SoftwareImageType());

    {
        juce::Graphics g (scratch);
        g.reduceClipRegion (area);
        chain.apply (g);
        draw (g);
    }

    const juce::Image::BitmapData pixels (scratch, juce::Image::BitmapData::readOnly);
    int left = area.getRight(), right = area.getX(), top = area.getBottom(), bottom = area.getY();

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto* row = reinterpret_cast<const juce::uint32*> (pixels.getLinePointer (y));

        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            if (row[x] != 0)
            {
                left = std::min (left, x);
                right = std::max (right, x + 1);
                top = std::min (top, y);
                bottom = std::max (bottom, y + 1);
            }
        }
    }

    return right > left ? juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom) : juce::Rectangle<int>();
}

void KeptPicture::compose (const juce::RectangleList<int>& areas, const std::vector<const CoverageLayer*>& inserted, const std::vector<const CoverageLayer*>& cover, const std::vector<Step>& steps)
{
    if (!isPrepared())
        return;

    clipped = areas;
    clipped.clipTo (chain.getClipBounds());

    if (clipped.isEmpty())
        return;

    // The framework draws each drawing once over all of its bounds: where the
    // areas reach a drawing's bounds, all of them are composed again (which
    // can reach another's).
    for (bool grew = true; grew;)
    {
        grew = false;

        for (const auto& step : steps)
        {
            const auto whole = step.drawBounds.getIntersection (chain.getClipBounds());

            if (step.draw != nullptr && clipped.intersectsRectangle (whole) && !clipped.containsRectangle (whole))
            {
                clipped.add (whole);
                grew = true;
            }
        }
    }

    spans.set (clipped);
    copyRows (base, picture, spans);

    const juce::Image::BitmapData dest (picture, juce::Image::BitmapData::readWrite);

    // Where an inserted layer lies, the layers below are made again in order.
    juce::Rectangle<int> insertedBounds;

    for (const auto* layer : inserted)
        insertedBounds = insertedBounds.getUnion (layer->getBounds());

    insertedArea = clipped;
    insertedArea.clipTo (insertedBounds);

    if (!insertedArea.isEmpty())
    {
        insertedSpans.set (insertedArea);
        copyRows (ground, picture, insertedSpans);

        for (const auto* list : { &inserted, &cover })
            for (const auto* layer : *list)
                layer->fill (dest, insertedSpans);
    }

    const juce::Image::BitmapData below (base, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData filledBelow (filled, juce::Image::BitmapData::readOnly);

    for (const auto& step : steps)
    {
        if (step.layer != nullptr)
        {
            if (step.fromFilled)
                step.layer->fill (dest, spans, below, filledBelow);
            else if (step.then != nullptr)
                CoverageLayer::fillTogether (*step.layer, *step.then, dest, spans);
            else
                step.layer->fill (dest, spans);
        }
        else if (step.draw != nullptr)
        {
            const auto whole = step.drawBounds.getIntersection (chain.getClipBounds());

            if (clipped.intersectsRectangle (whole))
            {
                drawWithFramework (picture, whole, false, step.draw);
                ++frameworkDraws;
            }
        }
    }

    // The copy without alpha is kept only while paints copy from it.
    if (opaqueInUse && opaqueCurrent)
        copyOpaque (spans);
    else
        opaqueCurrent = false;
}

const juce::Image& KeptPicture::currentOpaque() const
{
    opaqueInUse = true;

    if (!opaqueCurrent && opaque.isValid())
    {
        wholeSpans.set (juce::RectangleList<int> (chain.getClipBounds()));
        copyOpaque (wholeSpans);
        opaqueCurrent = true;
    }

    return opaque;
}

bool KeptPicture::blit (juce::Graphics& g, const std::vector<juce::Rectangle<int>>& areas) const
{
    if (!complete)
        return false;

    // With the backdrop under it every pixel is opaque: copied straight into
    // a window's pixels where the context allows it, in the picture's format
    // or else in the copy without alpha. Otherwise the framework draws the
    // copy without alpha, which it copies rather than blends.
    if (opaque.isValid())
    {
        if (copyDevicePixels (g, picture, chain))
        {
            opaqueInUse = false;
            return true;
        }

        if (copyDevicePixels (g, currentOpaque(), chain))
            return true;
    }

    const auto& image = opaque.isValid() ? currentOpaque() : picture;
    const auto clipBounds = g.getClipBounds();
    juce::RectangleList<int> rest (clipBounds);
    bool drawn = true;

    auto blitPiece = [&] (juce::Rectangle<int> piece)
    {
        if (drawn && !piece.isEmpty() && g.clipRegionIntersects (piece))
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (piece);
            drawn = blitDevicePixels (g, image, chain, piece);
        }
    };

    // Through a scale, the window's areas are the device pixels each area
    // touches, which reach a little past the area in the view's coordinates.
    const auto margin = chain.getTransform().isOnlyTranslated ? 0 : 1;

    for (const auto& area : areas)
    {
        const auto piece = area.expanded (margin).getIntersection (clipBounds);
        blitPiece (piece);
        rest.subtract (piece);
    }

    for (const auto& piece : rest)
        blitPiece (piece);

    return drawn;
}
} // namespace QuUI
