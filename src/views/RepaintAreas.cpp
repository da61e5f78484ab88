/*
 * Reduces a repaint region to a few rectangles by greedy merging. A long list is sorted by left
 * edge and joined between neighbours until it is short enough, then the cheapest pair of the whole
 * list is joined until the limit is met. Both stages share one cost, and rectangles are only ever
 * replaced by their union, so the result still covers the whole input.
 */
#include "views/RepaintAreas.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace QuUI
{
void coalesce (const juce::RectangleList<int>& areas, int maxAreas, std::vector<juce::Rectangle<int>>& rects)
{
    rects.assign (areas.begin(), areas.end());

    auto area = [] (juce::Rectangle<int> r)
    { return (juce::int64) r.getWidth() * r.getHeight(); };

    // What joining two rectangles adds to the area repainted.
    auto cost = [&area] (juce::Rectangle<int> a, juce::Rectangle<int> b)
    { return area (a.getUnion (b)) - area (a) - area (b) + area (a.getIntersection (b)); };

    // At least one, so that a zero or negative limit neither wraps to a huge size_t nor makes the
    // loops look for a partner for a lone rectangle.
    const auto target = (size_t) std::max (maxAreas, 1);

    // Many rectangles (the strips along a moving curve) are first joined with
    // their neighbours from left to right, which is cheap; then any two.
    constexpr size_t neighboursOnlyAbove = 24;

    if (rects.size() > neighboursOnlyAbove)
    {
        std::sort (rects.begin(), rects.end(), [] (const auto& a, const auto& b)
                   { return a.getX() < b.getX(); });

        // With a limit of 8, 40 rectangles come down to 24 here and the pair search does the rest;
        // with a limit of 30 this stops at 30 and that search has nothing to do.
        while (rects.size() > std::max (target, neighboursOnlyAbove))
        {
            size_t best = 0;
            auto bestCost = std::numeric_limits<juce::int64>::max();

            for (size_t i = 0; i + 1 < rects.size(); ++i)
            {
                const auto c = cost (rects[i], rects[i + 1]);

                if (c < bestCost)
                {
                    bestCost = c;
                    best = i;
                }
            }

            // The union keeps the left rectangle's x, so the list stays sorted without another
            // sort.
            rects[best] = rects[best].getUnion (rects[best + 1]);
            rects.erase (rects.begin() + (std::ptrdiff_t) best + 1);
        }
    }

    while (rects.size() > target)
    {
        auto bestCost = std::numeric_limits<juce::int64>::max();
        size_t bestA = 0, bestB = 1;

        for (size_t a = 0; a < rects.size(); ++a)
        {
            for (size_t b = a + 1; b < rects.size(); ++b)
            {
                // Two 10 by 10 squares side by side with a gap of 10 cost 300 - 100 - 100 = 100.
                // An overlap is added back because both areas include it.
                const auto c = cost (rects[a], rects[b]);

                if (c < bestCost)
                {
                    bestCost = c;
                    bestA = a;
                    bestB = b;
                }
            }
        }

        rects[bestA] = rects[bestA].getUnion (rects[bestB]);
        // bestB comes after bestA, so erasing it does not shift the union just stored.
        rects.erase (rects.begin() + (std::ptrdiff_t) bestB);
    }
}

std::vector<juce::Rectangle<int>> coalesced (const juce::RectangleList<int>& areas, int maxAreas)
{
    std::vector<juce::Rectangle<int>> rects;
    coalesce (areas, maxAreas, rects);
    return rects;
}
} // namespace QuUI
