#include "views/RepaintAreas.h"

#include <limits>
#include <vector>

namespace QuUI
{
juce::RectangleList<int> coalesced (const juce::RectangleList<int>& areas, int maxAreas)
{
    std::vector<juce::Rectangle<int>> rects (areas.begin(), areas.end());

    auto area = [] (juce::Rectangle<int> r)
    { return (juce::int64) r.getWidth() * r.getHeight(); };

    while ((int) rects.size() > std::max (maxAreas, 1))
    {
        auto bestCost = std::numeric_limits<juce::int64>::max();
        size_t bestA = 0, bestB = 1;

        for (size_t a = 0; a < rects.size(); ++a)
        {
            for (size_t b = a + 1; b < rects.size(); ++b)
            {
                const auto cost = area (rects[a].getUnion (rects[b])) - area (rects[a]) - area (rects[b]) + area (rects[a].getIntersection (rects[b]));

                if (cost < bestCost)
                {
                    bestCost = cost;
                    bestA = a;
                    bestB = b;
                }
            }
        }

        rects[bestA] = rects[bestA].getUnion (rects[bestB]);
        rects.erase (rects.begin() + (std::ptrdiff_t) bestB);
    }

    juce::RectangleList<int> result;

    for (const auto& r : rects)
        result.add (r);

    return result;
}
} // namespace QuUI
