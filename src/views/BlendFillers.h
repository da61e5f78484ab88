#pragma once

#include "dsp/Simd.h"

#include <juce_graphics/juce_graphics.h>

namespace QuUI
{
/** Edge-table fillers for ARGB images that write exactly what the software
    renderer's own fillers write (juce::RenderingHelpers::EdgeTableFillers'
    SolidColour and Gradient with a linear gradient): single pixels go through
    the same juce::PixelARGB operations, and runs blend four pixels at a time
    with the same integer arithmetic. */
namespace blend
{
#if QUELARA_SIMD_SSE2
/** Four premultiplied pixels src over four dest pixels, as
    juce::PixelARGB::blend (src) does for each: every component becomes
    src + dest × (256 − src alpha) / 256 (rounded down), limited to 255. */
inline __m128i over (__m128i dest, __m128i src) noexcept
{
    const auto zero = _mm_setzero_si128();

    // 256 − alpha of each source pixel, in all four 16-bit lanes of its pixel.
    const auto alpha = _mm_srli_epi32 (src, 24);
    const auto inverse = _mm_sub_epi32 (_mm_set1_epi32 (256), alpha);
    const auto spread = _mm_or_si128 (inverse, _mm_slli_epi32 (inverse, 16));
    const auto lowInverse = _mm_unpacklo_epi32 (spread, spread);
    const auto highInverse = _mm_unpackhi_epi32 (spread, spread);

    const auto low = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (dest, zero), lowInverse), 8), _mm_unpacklo_epi8 (src, zero));
    const auto high = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (dest, zero), highInverse), 8), _mm_unpackhi_epi8 (src, zero));
    return _mm_packus_epi16 (low, high);
}

/** Four source pixels with their components scaled by level / 256 (rounded
    down), as juce::PixelARGB::blend (src, level) scales src before blending. */
inline __m128i scaled (__m128i src, int level) noexcept
{
    const auto zero = _mm_setzero_si128();
    const auto factor = _mm_set1_epi16 ((short) level);
    const auto low = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (src, zero), factor), 8);
    const auto high = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (src, zero), factor), 8);
    return _mm_packus_epi16 (low, high);
}
#endif

/** n pixels from dest on, each with colour blended over it. */
inline void blendRun (juce::PixelARGB* dest, juce::PixelARGB colour, int n) noexcept
{
    int i = 0;

#if QUELARA_SIMD_SSE2
    const auto src = _mm_set1_epi32 ((int) colour.getNativeARGB());

    for (; i + 4 <= n; i += 4)
    {
        auto* p = reinterpret_cast<__m128i*> (dest + i);
        _mm_storeu_si128 (p, over (_mm_loadu_si128 (p), src));
    }
#endif

    for (; i < n; ++i)
        dest[i].blend (colour);
}

/** As EdgeTableFillers::SolidColour<PixelARGB, false>. */
struct Solid
{
    Solid (const juce::Image::BitmapData& image, juce::PixelARGB colour) noexcept
        : destData (image)
        , sourceColour (colour)
    {
        jassert (image.pixelStride == (int) sizeof (juce::PixelARGB));
    }

    void setEdgeTableYPos (int y) noexcept { linePixels = reinterpret_cast<juce::PixelARGB*> (destData.getLinePointer (y)); }

    void handleEdgeTablePixel (int x, int alphaLevel) const noexcept { linePixels[x].blend (sourceColour, (juce::uint32) alphaLevel); }
    void handleEdgeTablePixelFull (int x) const noexcept { linePixels[x].blend (sourceColour); }

    void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        auto p = sourceColour;
        p.multiplyAlpha (alphaLevel);
        run (x, width, p);
    }

    void handleEdgeTableLineFull (int x, int width) const noexcept { run (x, width, sourceColour); }

private:
    const juce::Image::BitmapData& destData;
    juce::PixelARGB* linePixels = nullptr;
    juce::PixelARGB sourceColour;

    void run (int x, int width, juce::PixelARGB p) const noexcept
    {
        if (width <= 0)
            return;

        auto* dest = linePixels + x;

        if (p.getAlpha() >= 0xff)
        {
            for (int i = 0; i < width; ++i)
                dest[i].set (p);
        }
        else
        {
            blendRun (dest, p, width);
        }
    }
};

/** As EdgeTableFillers::Gradient<PixelARGB, GradientPixelIterators::Linear>. */
struct LinearGradient : private juce::RenderingHelpers::GradientPixelIterators::Linear
{
    using Iterator = juce::RenderingHelpers::GradientPixelIterators::Linear;

    LinearGradient (const juce::Image::BitmapData& dest, const juce::ColourGradient& gradient, const juce::AffineTransform& transform, const juce::PixelARGB* colours, int numColours) noexcept
        : Iterator (gradient, transform, colours, numColours - 1)
        , destData (dest)
    {
        jassert (dest.pixelStride == (int) sizeof (juce::PixelARGB));
    }

    void setEdgeTableYPos (int y) noexcept
    {
        linePixels = reinterpret_cast<juce::PixelARGB*> (destData.getLinePointer (y));
        Iterator::setY (y);
    }

    void handleEdgeTablePixel (int x, int alphaLevel) const noexcept { linePixels[x].blend (Iterator::getPixel (x), (juce::uint32) alphaLevel); }
    void handleEdgeTablePixelFull (int x) const noexcept { linePixels[x].blend (Iterator::getPixel (x)); }

    void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        if (alphaLevel < 0xff)
            run<true> (x, width, alphaLevel);
        else
            run<false> (x, width, 0);
    }

    void handleEdgeTableLineFull (int x, int width) const noexcept { run<false> (x, width, 0); }

private:
    const juce::Image::BitmapData& destData;
    juce::PixelARGB* linePixels = nullptr;

    template <bool withLevel>
    void run (int x, int width, int alphaLevel) const noexcept
    {
        auto* dest = linePixels + x;
        int i = 0;

#if QUELARA_SIMD_SSE2
        const auto at = [this] (int px)
        { return (int) Iterator::getPixel (px).getNativeARGB(); };
        // A vertical gradient's colour is the same all along the row.
        const auto rowColour = vertical ? _mm_set1_epi32 ((int) linePix.getNativeARGB()) : _mm_setzero_si128();

        for (; i + 4 <= width; i += 4)
        {
            auto src = vertical ? rowColour : _mm_setr_epi32 (at (x + i), at (x + i + 1), at (x + i + 2), at (x + i + 3));

            if constexpr (withLevel)
                src = scaled (src, alphaLevel);

            auto* p = reinterpret_cast<__m128i*> (dest + i);
            _mm_storeu_si128 (p, over (_mm_loadu_si128 (p), src));
        }
#endif

        for (; i < width; ++i)
        {
            if constexpr (withLevel)
                dest[i].blend (Iterator::getPixel (x + i), (juce::uint32) alphaLevel);
            else
                dest[i].blend (Iterator::getPixel (x + i));
        }
    }
};
} // namespace blend
} // namespace QuUI
