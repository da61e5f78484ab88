#pragma once

// Newer framework versions describe fonts with juce::FontOptions. This header
// provides the same spelling on older versions, where a juce::Font is built
// from a height and style flags directly. On versions that have the real
// class, it adds nothing.

#include <juce_graphics/juce_graphics.h>

#if JUCE_MAJOR_VERSION < 8

namespace juce
{
class FontOptions
{
public:
    FontOptions() = default;

    FontOptions (float heightToUse, int styleFlagsToUse = Font::plain)
        : height (heightToUse)
        , styleFlags (styleFlagsToUse)
    {
    }

    FontOptions withHeight (float newHeight) const
    {
        auto copy = *this;
        copy.height = newHeight;
        return copy;
    }

    FontOptions withStyle (int newStyleFlags) const
    {
        auto copy = *this;
        copy.styleFlags = newStyleFlags;
        return copy;
    }

    float getHeight() const noexcept { return height; }
    int getStyleFlags() const noexcept { return styleFlags; }

    operator Font() const { return Font (height, styleFlags); }

private:
    float height = 15.0f;
    int styleFlags = Font::plain;
};
} // namespace juce

#endif
