#include "PushSearch.h"

#include <cmath>

namespace qrender
{
bool PushSearch::add (double push, double error)
{
    ++passes;
    ended = TargetStatus::notConverged;

    if (!std::isfinite (error))
    {
        ended = TargetStatus::silent;
        return false;
    }

    if (std::abs (error) <= tolerance)
    {
        ended = TargetStatus::reached;
        return false;
    }

    const Point point{ push, error };

    if (point.error < 0.0 && (!below.has_value() || point.push > below->push))
        below = point;

    if (point.error > 0.0 && (!above.has_value() || point.push < above->push))
        above = point;

    previous = latest;
    latest = point;

    // The slope of the last two passes, when they say something useful.
    double slope = 1.0;

    if (previous.has_value() && std::abs (latest->push - previous->push) > 1.0e-4)
        slope = (latest->error - previous->error) / (latest->push - previous->push);

    if (below.has_value() && above.has_value())
    {
        const double width = above->push - below->push;

        if (width < 1.0e-3)
            return false;

        const double estimate = below->push - below->error * width / (above->error - below->error);
        nextPush = juce::jlimit (below->push + 0.05 * width, above->push - 0.05 * width, estimate);
    }
    else if (below.has_value())
    {
        if (below->push >= pushMaximum - 1.0e-4)
        {
            ended = TargetStatus::tooLoud;
            return false;
        }

        nextPush = slope > 0.02 ? juce::jmin (pushMaximum, below->push - below->error / slope) : pushMaximum;
    }
    else
    {
        if (above->push <= pushMinimum + 1.0e-4)
        {
            ended = TargetStatus::tooQuiet;
            return false;
        }

        nextPush = slope > 0.02 ? juce::jmax (pushMinimum, above->push - above->error / slope) : pushMinimum;
    }

    return passes < maximumPasses;
}
} // namespace qrender
