#include "views/DeviceSpace.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace QuUI
{
namespace
{
/** The device pixels a clip to r takes, as the software renderer computes them. */
juce::Rectangle<int> deviceRectangle (const juce::RenderingHelpers::TranslationOrTransform& t, juce::Rectangle<int> r)
{
    return t.isOnlyTranslated ? t.translated (r) : t.transformed (r);
}

using RendererState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleRegion = juce::RenderingHelpers::ClipRegions<RendererState>::RectangleListRegion;

/** The current state of a software renderer (its image, clip and transform),
    which the renderer keeps to itself. */
struct RendererAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static RendererState* currentState (juce::LowLevelGraphicsContext& context)
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);

        if (renderer == nullptr)
            return nullptr;

        return (renderer->*(&RendererAccess::stack)).operator->();
    }
};
} // namespace

bool DeviceChain::Step::operator== (const Step& other) const noexcept
{
    return transformed == other.transformed && transform == other.transform && bounds == other.bounds && position == other.position;
}

DeviceChain DeviceChain::of (const juce::Component& component)
{
    DeviceChain chain;

    std::vector<const juce::Component*> path;

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        path.push_back (c);

    const auto* top = path.back();

    if (auto* peer = top->getPeer())
        chain.peerScale = (float) peer->getPlatformScaleFactor();

    chain.topTransformed = top->isTransformed();
    chain.topTransform = top->getTransform();

    // Painting that goes through an image of a component on the way (a
    // buffered parent), a transparency layer or an effect lands elsewhere
    // first; a chain through one is not followed.
    bool followable = top->getAlpha() >= 1.0f && top->getComponentEffect() == nullptr;

    for (auto it = path.rbegin() + 1; it != path.rend(); ++it)
    {
        const auto* c = *it;
        followable = followable && c->getAlpha() >= 1.0f && c->getComponentEffect() == nullptr && !c->isPaintingUnclipped() && (c == &component || c->getCachedComponentImage() == nullptr);
        chain.steps.push_back ({ c->isTransformed(), c->getTransform(), c->getBounds(), c->getPosition() });
    }

    auto& t = chain.transform;

    if (chain.peerScale != 1.0f)
        t.addTransform (juce::AffineTransform::scale (chain.peerScale));

    if (chain.topTransformed)
        t.addTransform (chain.topTransform);

    constexpr int huge = std::numeric_limits<int>::max() / 4;
    juce::Rectangle<int> clip (-huge, -huge, 2 * huge, 2 * huge);

    for (const auto& step : chain.steps)
    {
        if (step.transformed)
            t.addTransform (step.transform);

        followable = followable && !t.isRotated;

        if (followable)
            clip = clip.getIntersection (deviceRectangle (t, step.bounds));

        t.setOrigin (step.position);
    }

    if (chain.steps.empty())
        clip = deviceRectangle (t, component.getLocalBounds());

    chain.clipBounds = clip;
    chain.valid = followable && !t.isRotated && !clip.isEmpty();
    return chain;
}

void DeviceChain::apply (juce::Graphics& g, int count) const
{
    if (peerScale != 1.0f)
        g.addTransform (juce::AffineTransform::scale (peerScale));

    if (topTransformed)
        g.addTransform (topTransform);

    for (int i = 0; i < count && i < (int) steps.size(); ++i)
        applyStep (g, i);
}

void DeviceChain::applyStep (juce::Graphics& g, int index) const
{
    if (index < 0 || index >= (int) steps.size())
        return;

    // As juce::Component paints a child.
    const auto& step = steps[(size_t) index];

    if (step.transformed)
        g.addTransform (step.transform);

    g.reduceClipRegion (step.bounds);
    g.setOrigin (step.position);
}

juce::Rectangle<int> DeviceChain::toDevice (juce::Rectangle<float> area) const
{
    if (transform.isOnlyTranslated)
        return transform.translated (area).getSmallestIntegerContainer();

    return area.transformedBy (transform.complexTransform).getSmallestIntegerContainer();
}

bool DeviceChain::operator== (const DeviceChain& other) const noexcept
{
    return valid == other.valid && clipBounds == other.clipBounds && peerScale == other.peerScale && topTransformed == other.topTransformed && topTransform == other.topTransform && steps == other.steps;
}

//==============================================================================
bool blitDevicePixels (juce::Graphics& g, const juce::Image& image, const DeviceChain& chain)
{
    return blitDevicePixels (g, image, chain, {});
}

bool blitDevicePixels (juce::Graphics& g, const juce::Image& image, const DeviceChain& chain, juce::Rectangle<int> within)
{
    if (!chain.isValid() || !image.isValid())
        return false;

    const auto& t = chain.getTransform();
    const auto scale = t.getPhysicalPixelScaleFactor();

    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - scale) > 1.0e-4f * scale)
        return false;

    // The device pixels under the area being painted. The context gives its
    // clip's bounds back in the view's coordinates rounded outwards, so mapped
    // to device pixels they reach up to a scale's width past the clip: the
    // whole pixels within them are the clip (or, magnified, a pixel more),
    // give or take the rounding of the mapping itself. An image no larger
    // than the clip costs least: the framework clips an image's bounds to the
    // area painted by subtracting the rest rectangle by rectangle.
    const auto user = g.getClipBounds().toFloat();
    const auto mapped = t.isOnlyTranslated ? t.translated (user) : user.transformedBy (t.complexTransform);
    constexpr float slack = 1.0e-3f;
    const auto left = (int) std::ceil (mapped.getX() - slack), top = (int) std::ceil (mapped.getY() - slack);
    auto area = juce::Rectangle<int>::leftTopRightBottom (left, top, (int) std::floor (mapped.getRight() + slack), (int) std::floor (mapped.getBottom() + slack));
    area = area.getIntersection (chain.getClipBounds()).getIntersection (image.getBounds());

    // Clipped to a rectangle, the context's clip lies in the pixels the
    // rectangle touches.
    if (!within.isEmpty())
        area = area.getIntersection (chain.toDevice (within));

    if (area.isEmpty())
        return true;

    // Pixel (x, y) of the image stands for the point the chain maps to it;
    // the context maps that point back to a whole pixel of the window, so the
    // framework copies rather than resamples (it rounds a translation that is
    // whole to within the error of the scale and its inverse).
    const auto placement = juce::AffineTransform::translation ((float) area.getX(), (float) area.getY()).followedBy (t.getTransform().inverted());

    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image.getClippedImage (area), placement);
    return true;
}

namespace
{
/** The state of the software renderer under g where it paints within
    rectangles: its state and its rectangles, with no rectangles where g is
    clipped away (and the framework draws nothing). Null where g is another
    renderer or is clipped to something else. */
struct RectanglePaint
{
    RendererState* state = nullptr;
    const RectangleRegion* region = nullptr;
};

std::optional<RectanglePaint> rectanglePaintOf (juce::Graphics& g)
{
    auto* state = RendererAccess::currentState (g.getInternalContext());

    if (state == nullptr || !state->image.isValid())
        return std::nullopt;

    if (state->clip == nullptr)
        return RectanglePaint{ state, nullptr };

    const auto* region = dynamic_cast<const RectangleRegion*> (state->clip.get());

    if (region == nullptr)
        return std::nullopt;

    return RectanglePaint{ state, region };
}

/** Calls copyRow (x, y, width) for each row of every piece of the paint's
    rectangles within area. */
template <typename CopyRow>
void forEachRowWithin (const RectangleRegion& region, juce::Rectangle<int> area, CopyRow&& copyRow)
{
    for (const auto& r : region.clip)
    {
        const auto piece = r.getIntersection (area);

        for (int y = piece.getY(); y < piece.getBottom(); ++y)
            copyRow (piece.getX(), y, piece.getWidth());
    }
}
} // namespace

bool copyDevicePixels (juce::Graphics& g, const juce::Image& image, const DeviceChain& chain)
{
    if (!chain.isValid() || !image.isValid())
        return false;

    const auto paint = rectanglePaintOf (g);

    if (!paint || paint->state->image.getFormat() != image.getFormat())
        return false;

    if (paint->region == nullptr)
        return true;

    // The chain's device pixels as the context places them: a whole-pixel
    // offset, rounded as the framework rounds the placement of an image
    // blitted without resampling.
    const auto t = paint->state->transform.getTransformWith (chain.getTransform().getTransform().inverted());
    constexpr float tolerance = 0.002f;

    if (std::abs (t.mat01) >= tolerance || std::abs (t.mat10) >= tolerance || std::abs (t.mat00 - 1.0f) >= tolerance || std::abs (t.mat11 - 1.0f) >= tolerance)
        return false;

    const juce::Point<int> offset ((((int) (t.getTranslationX() * 256.0f)) + 128) >> 8, (((int) (t.getTranslationY() * 256.0f)) + 128) >> 8);
    const auto target = (chain.getClipBounds().getIntersection (image.getBounds()) + offset).getIntersection (paint->state->image.getBounds());

    if (target.isEmpty())
        return true;

    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (paint->state->image, juce::Image::BitmapData::readWrite);

    if (from.pixelStride != to.pixelStride)
        return false;

    forEachRowWithin (*paint->region, target, [&] (int x, int y, int width)
                      { std::memcpy (to.getPixelPointer (x, y), from.getPixelPointer (x - offset.x, y - offset.y), (size_t) width * (size_t) to.pixelStride); });
    return true;
}

bool copyOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& area)
{
    if (!image.isValid() || image.getFormat() != juce::Image::RGB)
        return false;

    const auto paint = rectanglePaintOf (g);

    if (!paint || paint->state->fillType.colour.getAlpha() != 0xff)
        return false;

    const auto destFormat = paint->state->image.getFormat();

    if (destFormat != juce::Image::RGB && destFormat != juce::Image::ARGB)
        return false;

    if (paint->region == nullptr)
        return true;

    // Only moved by whole pixels: the framework then clips to the area's
    // rectangles and blits the image at exactly that offset.
    if (!paint->state->transform.isOnlyTranslated)
        return false;

    const auto offset = paint->state->transform.offset;
    const auto target = (image.getBounds() + offset).getIntersection (paint->state->image.getBounds());

    if (target.isEmpty())
        return true;

    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (paint->state->image, juce::Image::BitmapData::readWrite);

    if (destFormat == juce::Image::RGB && from.pixelStride != to.pixelStride)
        return false;

    // As the renderer's image fill writes fully covered pixels of an opaque
    // image: copied between RGB images, blended (which for an opaque pixel
    // sets it) into ARGB ones.
    auto copyRow = [&] (int x, int y, int width)
    {
        const auto* src = reinterpret_cast<const juce::PixelRGB*> (from.getPixelPointer (x - offset.x, y - offset.y));
        auto* dest = to.getPixelPointer (x, y);

        if (destFormat == juce::Image::RGB)
        {
            std::memcpy (dest, src, (size_t) width * (size_t) from.pixelStride);
            return;
        }

        for (int i = 0; i < width; ++i)
        {
            reinterpret_cast<juce::PixelARGB*> (dest)->blend (*src);
            dest += to.pixelStride;
            src = juce::addBytesToPointer (src, from.pixelStride);
        }
    };

    for (const auto& part : area)
        forEachRowWithin (*paint->region, (part + offset).getIntersection (target), copyRow);

    return true;
}
} // namespace QuUI
