// The fillers that blend runs four pixels at a time against the software
// renderer's own fillers: the same calls on the same pixels must leave the
// same bytes, for every kind of call, run lengths around the four-pixel
// steps, coverage levels and colours of every opacity.

#include "views/BlendFillers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
namespace fillers = juce::RenderingHelpers::EdgeTableFillers;

// Draws every pixel from the caller's generator, so a fixed seed gives the same picture on each
// run. About half the pixels are opaque and the others have any alpha, so the fillers blend over
// both kinds of background.
juce::Image randomImage (juce::Random& random, int w, int h)
{
    // The pixels start out uninitialised, which is fine only because the loop below writes every
    // one of them.
    juce::Image image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Premultiplied, as images hold them: every component at most alpha.
            const auto a = (juce::uint8) (random.nextBool() ? 255 : random.nextInt (256));
            // The bound of nextInt is exclusive, hence a + 1: for a = 100 a component falls in 0
            // to 100.
            auto c = [&]
            { return (juce::uint8) (a == 0 ? 0 : random.nextInt (a + 1)); };
            reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y))->setARGB (a, c(), c(), c());
        }

    return image;
}

// Compares row by row, so bytes between the rows do not count. Both images must have the same size
// and four bytes per pixel.
bool sameBytes (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) a.getWidth() * 4) != 0)
            return false;

    return true;
}

/** The same random calls to both fillers, each on its own copy of one image. */
template <typename Make>
void expectSameCalls (juce::Random& random, Make&& make)
{
    // A juce::Image is a handle to shared pixels. Without createCopy both fillers would draw into
    // the same memory and the comparison would always hold.
    const auto original = randomImage (random, 64, 24);
    auto expected = original.createCopy(), actual = original.createCopy();
    const juce::Image::BitmapData expectedData (expected, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData actualData (actual, juce::Image::BitmapData::readWrite);

    // The fillers have different types and constructors, so make builds the pair and hands it back
    // to this callback, which drives both. They need to live only until the callback returns.
    make (expectedData, actualData, [&] (auto& theirs, auto& ours)
          {
              for (int y = 0; y < 24; ++y)
              {
                  // The row has to be set before the calls below, which give only x positions.
                  theirs.setEdgeTableYPos (y);
                  ours.setEdgeTableYPos (y);

                  // Calls on one row may overlap, so later ones also blend over what earlier ones
                  // left.
                  for (int call = 0; call < 6; ++call)
                  {
                      // Widths of 1 to 13 give runs shorter than one step of four, exact multiples
                      // (4, 8, 12) and every remainder after them.
                      const auto width = 1 + random.nextInt (13);
                      // Keeps the run inside the row: with width 13, x is at most 50 and the last
                      // pixel is 62.
                      const auto x = random.nextInt (64 - width);
                      // The lowest and highest levels and their neighbours, where rounding or a
                      // shortcut would show first, plus one arbitrary level.
                      const int levels[] = { 0, 1, 127, 254, 255, random.nextInt (256) };
                      const auto level = levels[random.nextInt (6)];

                      switch (random.nextInt (4))
                      {
                          case 0:
                              theirs.handleEdgeTablePixel (x, level);
                              ours.handleEdgeTablePixel (x, level);
                              break;
                          case 1:
                              theirs.handleEdgeTablePixelFull (x);
                              ours.handleEdgeTablePixelFull (x);
                              break;
                          case 2:
                              theirs.handleEdgeTableLine (x, width, level);
                              ours.handleEdgeTableLine (x, width, level);
                              break;
                          default:
                              theirs.handleEdgeTableLineFull (x, width);
                              ours.handleEdgeTableLineFull (x, width);
                              break;
                      }
                  }
              } });

    // The whole image is compared, so a write outside a requested run fails as well.
    EXPECT_TRUE (sameBytes (expected, actual));
}
} // namespace

TEST (BlendFillers, SolidColourWritesWhatTheRenderersFillerWrites)
{
    juce::Random random (3);
    // Both ends of the range and their direct neighbours, with some values between.
    const juce::uint8 alphas[] = { 0, 1, 0x09, 0x38, 0x8c, 0xc0, 0xfe, 0xff };

    for (const auto alpha : alphas)
    {
        for (int i = 0; i < 8; ++i)
        {
            SCOPED_TRACE ("alpha " + juce::String (alpha) + ", case " + juce::String (i));
            // getPixelARGB gives the premultiplied form that both fillers take.
            const auto colour = juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), alpha).getPixelARGB();

            expectSameCalls (random, [&] (const juce::Image::BitmapData& e, const juce::Image::BitmapData& a, auto&& run)
                             {
                                 // The false argument makes the renderer's filler blend with the
                                 // pixels below instead of replacing them.
                                 fillers::SolidColour<juce::PixelARGB, false> theirs (e, colour);
                                 QuUI::blend::Solid ours (a, colour);
                                 run (theirs, ours); });
        }
    }
}

TEST (BlendFillers, LinearGradientWritesWhatTheRenderersFillerWrites)
{
    juce::Random random (4);

    struct Case
    {
        const char* name;
        juce::Point<float> from, to;
        juce::AffineTransform transform;
    };

    // The short case spans only 2.5 pixels and runs backwards, so nearly the whole row lies beyond
    // its ends and takes an end colour. The vertical one has a single colour per row.
    const Case cases[] = {
        { "horizontal", { 3.0f, 0.0f }, { 60.0f, 0.0f }, {} },
        { "horizontal, reversed and short", { 40.0f, 5.0f }, { 37.5f, 5.0f }, {} },
        { "vertical", { 0.0f, 2.0f }, { 0.0f, 20.0f }, {} },
        { "diagonal", { 0.0f, 0.0f }, { 50.0f, 24.0f }, {} },
        { "through a scale", { 0.0f, 0.0f }, { 40.0f, 0.0f }, juce::AffineTransform::scale (1.5f).translated (-0.5f, -0.5f) },
    };

    for (const auto& c : cases)
    {
        for (int i = 0; i < 6; ++i)
        {
            SCOPED_TRACE (juce::String (c.name) + ", case " + juce::String (i));
            auto colour = [&] (juce::uint8 alpha)
            { return juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), alpha); };

            // Opacity changes along the gradient: it starts transparent, passes a random alpha
            // halfway and ends opaque for even i, translucent for odd.
            juce::ColourGradient gradient (colour (0x00), c.from, colour (i % 2 == 0 ? (juce::uint8) 0xff : (juce::uint8) 0x38), c.to, false);
            gradient.addColour (0.5, colour ((juce::uint8) random.nextInt (256)));

            juce::HeapBlock<juce::PixelARGB> lookup;
            // The table's length depends on the transform. Both fillers read this same table, so a
            // difference can come only from how they step through it or blend.
            const auto entries = gradient.createLookupTable (c.transform, lookup);

            expectSameCalls (random, [&] (const juce::Image::BitmapData& e, const juce::Image::BitmapData& a, auto&& run)
                             {
                                 fillers::Gradient<juce::PixelARGB, juce::RenderingHelpers::GradientPixelIterators::Linear> theirs (e, gradient, c.transform, lookup, entries);
                                 QuUI::blend::LinearGradient ours (a, gradient, c.transform, lookup, entries);
                                 run (theirs, ours); });
        }
    }
}
