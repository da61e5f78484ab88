#pragma once

#include "views/CoverageLayer.h"
#include "views/DeviceSpace.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace QuUI
{
/** A view's picture, kept in the device pixels of its window between paints,
    so that a change redraws only the pixels it touches and a paint copies.

    The picture is made in layers. The ground (panel, backgrounds: what does
    not change) is drawn by the framework once, with a context that paints
    exactly like the view's own paint (see DeviceChain). Everything above it
    is shapes, given as coverage layers that this class fills with the
    renderer's own arithmetic, and drawings left to the framework (text),
    taken in order: the cover layers, which change only with the view's
    setting and are kept filled over the ground as the base; layers inserted
    between the ground and the cover where they lie (a moving bar under band
    tints, say); and the steps. Composing an area runs all of that there, so
    the picture everywhere is what one paint of the whole view would draw.

    One layer may be kept filled over all of the base (the 'filled' copy):
    where its shape covers a pixel wholly and nothing before it changed the
    base there, composing copies the pixel instead of filling it again. */
class KeptPicture
{
public:
    /** A step of the picture above the layers below. */
    struct Step
    {
        const CoverageLayer* layer = nullptr;       // a shape filled through its coverage
        bool fromFilled = false;                    // the layer kept filled over the layers below
        const CoverageLayer* then = nullptr;        // a second fill of the same coverage, in the same pass
        std::function<void (juce::Graphics&)> draw; // otherwise drawn by the framework
        juce::Rectangle<int> drawBounds;            // the device pixels draw can touch
    };

    /** The component whose paint covers the view's area behind it (its
        parent), drawn into the layers below; null when nothing is behind the
        view (it is painted on a cleared window). */
    void setBackdrop (juce::Component* parentThatPaintsBehind) noexcept;

    /** Takes the view's chain. The images are made again for a new chain (or
        the first): false when the picture cannot be kept for it (see
        DeviceChain::isValid), and then nothing is kept. */
    bool prepare (const DeviceChain& newChain);

    const DeviceChain& getChain() const noexcept { return chain; }
    bool isPrepared() const noexcept { return picture.isValid(); }

    /** Whether every pixel has been composed since the picture was prepared
        or invalidated. */
    bool isComplete() const noexcept { return complete; }
    void setComplete() noexcept { complete = picture.isValid(); }
    void invalidate() noexcept { complete = false; }

    /** Draws the ground (with drawGround, which gets a context that paints
        like the view's own paint, over the backdrop), the base (the ground
        with the cover layers) and the filled copy (the base with filled's
        fill over all of it). */
    void makeBase (const std::function<void (juce::Graphics&)>& drawGround, const std::vector<const CoverageLayer*>& cover, const CoverageLayer* filledLayer);

    /** Composes the picture in areas (device pixels): the base, or where an
        inserted layer lies the ground, the inserted layers and the cover
        again; then the steps. Where the areas reach a drawing's bounds, all of
        its bounds are composed, so that it is drawn once. */
    void compose (const juce::RectangleList<int>& areas, const std::vector<const CoverageLayer*>& inserted, const std::vector<const CoverageLayer*>& cover, const std::vector<Step>& steps);

    /** Copies the picture into a paint of the view (see blitDevicePixels),
        area by area: the given ones (in the view's coordinates, typically what
        the view asked to repaint), then the rest of what g paints. The
        framework clips an image to a region at a cost that grows with the
        region's bounds times its number of rectangles, so small pieces are
        much cheaper than one blit through a scattered region. */
    bool blit (juce::Graphics& g, const std::vector<juce::Rectangle<int>>& areas) const;

    /** The device pixels that draw changes when it draws into the picture as
        a step does: exactly those, found by drawing it once into a cleared
        image of the picture's size. area (device pixels) must hold all of
        them. */
    juce::Rectangle<int> inkOf (juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& draw) const;

    /** The view's device pixels (empty when not prepared). */
    juce::Rectangle<int> getBounds() const noexcept { return isPrepared() ? chain.getClipBounds() : juce::Rectangle<int>(); }

    /** How many times compose has had the framework draw a step (the texts). */
    int getFrameworkDrawCount() const noexcept { return frameworkDraws; }

    /** The picture itself, for tests. */
    const juce::Image& getPicture() const noexcept { return picture; }

private:
    DeviceChain chain;
    juce::Component* backdrop = nullptr;
    juce::Image ground, base, filled, picture;
    juce::Image opaque;                 // the picture without alpha, when a backdrop makes it opaque: copied faster
    mutable bool opaqueCurrent = false; // whether opaque holds the picture as it is now
    mutable bool opaqueInUse = true;    // whether the last paint copied from opaque (compose then keeps it current)
    RowSpans spans, insertedSpans;
    mutable RowSpans wholeSpans;
    juce::RectangleList<int> clipped, insertedArea;
    std::vector<juce::uint32> keptColumns;
    bool complete = false;
    int frameworkDraws = 0;

    void drawWithFramework (juce::Image& image, juce::Rectangle<int> area, bool behind, const std::function<void (juce::Graphics&)>& draw);
    void copyRows (const juce::Image& from, juce::Image& to, const RowSpans& region) const;
    void copyOpaque (const RowSpans& region) const;
    const juce::Image& currentOpaque() const;
};
} // namespace QuUI
