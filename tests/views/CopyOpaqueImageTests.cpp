// Copying an opaque image straight into a paint's pixels, against the
// framework's own blit of it: wherever the copy is possible it must write the
// very bytes g.drawImageAt writes (through clips of several rectangles, whole
// and fractional placements, into RGB and ARGB images, for a part of the
// image), and where it is not possible it must say so and write nothing.

#include "views/DeviceSpace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
// The same seed, size and format give the same picture. An RGB image gets opaque colours, an ARGB
// one a random alpha per pixel.
juce::Image noise (juce::Image::PixelFormat format, int w, int h, juce::int64 seed)
{
    juce::Image image (format, w, h, true, juce::SoftwareImageType());
    juce::Random random (seed);

    // setPixelAt converts to the image's own format, so one loop serves both.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | (format == juce::Image::ARGB ? 0 : 0xff000000u)).withAlpha (format == juce::Image::ARGB ? (juce::uint8) random.nextInt (256) : (juce::uint8) 255));

    return image;
}

// The stride is taken from the image because formats differ: a row of 120 pixels is 360 bytes in
// RGB and 480 in ARGB. Both images must share size and format.
bool sameBytes (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;

    return true;
}

// A named change to a fresh graphics context. The first test applies it to both contexts, so the
// two drawings start from the same origin and clip.
struct ContextSetup
{
    const char* name;
    std::function<void (juce::Graphics&)> apply;
};
} // namespace

TEST (CopyOpaqueImage, WritesWhatTheFrameworksBlitWrites)
{
    const auto source = noise (juce::Image::RGB, 90, 70, 3);
    juce::RectangleList<int> part;
    part.add ({ 0, 0, 90, 70 });
    // Two separate parts of the source: rows 5 to 24 at full width, and rows 40 to 64 in columns
    // 10 to 69. The background must survive everywhere else.
    juce::RectangleList<int> someRows;
    someRows.add ({ 0, 5, 90, 20 });
    someRows.add ({ 10, 40, 60, 25 });

    const std::vector<ContextSetup> setups = {
        { "plain", [] (juce::Graphics&) {} },
        { "moved", [] (juce::Graphics& g)
          { g.setOrigin (17, -6); } },
        { "moved by a transform of whole pixels", [] (juce::Graphics& g)
          { g.addTransform (juce::AffineTransform::translation (-3.0f, 7.0f)); } },
        { "clipped to rectangles", [] (juce::Graphics& g)
          {
              // The last rectangle is 120 wide while the source ends at 90, so the copy has to
              // stop at the image as well as at the clip. The excluded square then cuts a hole
              // into the first rectangle.
              juce::RectangleList<int> clip;
              clip.add ({ 5, 5, 30, 30 });
              clip.add ({ 50, 20, 40, 10 });
              clip.add ({ 0, 60, 120, 3 });
              g.reduceClipRegion (clip);
              g.excludeClipRegion ({ 12, 12, 4, 4 }); } },
        { "moved and clipped", [] (juce::Graphics& g)
          {
              // The origin moves first, so the clip is in moved coordinates: its corner (20, 10)
              // lands on pixel (29, 14). The exclusion runs past the clip's bottom edge and leaves
              // a notch, not a hole.
              g.setOrigin (9, 4);
              g.reduceClipRegion ({ 20, 10, 50, 50 });
              g.excludeClipRegion ({ 30, 30, 10, 40 }); } },
        { "clipped away", [] (juce::Graphics& g)
          { g.reduceClipRegion ({ 500, 500, 5, 5 }); } },
    };

    for (auto format : { juce::Image::RGB, juce::Image::ARGB })
        for (const auto& area : { part, someRows })
            for (const auto& setup : setups)
            {
                SCOPED_TRACE (juce::String (setup.name) + (format == juce::Image::RGB ? ", into RGB" : ", into ARGB") + (area.getNumRectangles() > 1 ? ", some rows" : ", all"));
                // Noise below the drawing makes a skipped pixel or a stray write visible, which a
                // blank image could hide.
                const auto background = noise (format, 120, 90, 11);
                auto expected = background.createCopy();
                auto actual = background.createCopy();

                {
                    // The inner scope ends the context before the pixels are compared.
                    juce::Graphics g (expected);
                    setup.apply (g);
                    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
                    // The blit knows nothing of areas, so the area becomes a clip here, in the
                    // coordinates the setup left. The copy takes it as an argument instead.
                    g.reduceClipRegion (area);
                    g.drawImageAt (source, 0, 0);
                }

                {
                    juce::Graphics g (actual);
                    setup.apply (g);
                    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
                    // True is also expected when the clip leaves nothing to draw: having nothing
                    // to copy is not a refusal.
                    EXPECT_TRUE (QuUI::copyOpaqueImage (g, source, area));
                }

                EXPECT_TRUE (sameBytes (expected, actual));
            }
}

TEST (CopyOpaqueImage, DeclinesWhatItCannotCopyAndWritesNothing)
{
    const auto source = noise (juce::Image::RGB, 40, 30, 5);
    const juce::RectangleList<int> area (juce::Rectangle<int> (0, 0, 40, 30));

    // Scaling by 1.5 and back leaves a net scale of about 1, yet it must be declined like a real
    // scale.
    const std::vector<ContextSetup> setups = {
        { "scaled", [] (juce::Graphics& g)
          { g.addTransform (juce::AffineTransform::scale (2.0f)); } },
        { "rotated", [] (juce::Graphics& g)
          { g.addTransform (juce::AffineTransform::rotation (0.3f)); } },
        { "moved by a fraction", [] (juce::Graphics& g)
          { g.addTransform (juce::AffineTransform::translation (3.3f, 7.61f)); } },
        { "scaled and back", [] (juce::Graphics& g)
          { g.addTransform (juce::AffineTransform::scale (1.5f)); g.addTransform (juce::AffineTransform::scale (1.0f / 1.5f)); } },
        { "clipped to a path", [] (juce::Graphics& g)
          {
              // The ellipse's edge covers some pixels only partly, which calls for blending and
              // not for a copy of bytes.
              juce::Path p;
              p.addEllipse (0.0f, 0.0f, 30.0f, 30.0f);
              g.reduceClipRegion (p); } },
        { "translucent", [] (juce::Graphics& g)
          { g.setOpacity (0.5f); } },
    };

    for (const auto& setup : setups)
    {
        SCOPED_TRACE (setup.name);
        const auto background = noise (juce::Image::ARGB, 60, 50, 7);
        auto actual = background.createCopy();

        {
            juce::Graphics g (actual);

            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            setup.apply (g);
            // The caller relies on this answer to know that it still has to draw the image itself.
            EXPECT_FALSE (QuUI::copyOpaqueImage (g, source, area));
        }

        // The reference is the untouched background, so a copy that began before it declined would
        // fail here.
        EXPECT_TRUE (sameBytes (background, actual));
    }

    // An image with alpha is not taken as opaque.
    auto target = noise (juce::Image::ARGB, 60, 50, 8);
    juce::Graphics g (target);
    // Only the answer is checked here, not the target's pixels.
    EXPECT_FALSE (QuUI::copyOpaqueImage (g, noise (juce::Image::ARGB, 40, 30, 9), area));
}
