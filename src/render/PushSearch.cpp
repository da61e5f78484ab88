/*
 * Turns each measured loudness error into the next push or trim to try. PushSearch::add first
 * settles what ends the search at once, a non-finite error or one within the tolerance, then hands
 * the point to the push's Secant, and to the trim's once push 0 is still too loud. A Secant keeps
 * the nearest point on either side of the target and interpolates between them; with one side
 * known it extrapolates.
 */
#include "PushSearch.h"

#include <cmath>

namespace qrender
{
PushSearch::Secant::Step PushSearch::Secant::add (double value, double error, double minimum, double maximum, double& next)
{
    const Point point{ value, error };

    if (point.error < 0.0 && (!below.has_value() || point.value > below->value))
        below = point;

    if (point.error > 0.0 && (!above.has_value() || point.value < above->value))
        above = point;

    previous = latest;
    latest = point;

    // The slope of the last two passes, when they say something useful.
    double slope = 1.0;

    // Values closer than 1e-4 would divide by almost nothing, so the slope then stays at 1 dB per
    // dB.
    if (previous.has_value() && std::abs (latest->value - previous->value) > 1.0e-4)
        slope = (latest->error - previous->error) / (latest->value - previous->value);

    if (below.has_value() && above.has_value())
    {
        const double width = above->value - below->value;

        if (width < 1.0e-3)
            return Step::closed;

        // With below at (4, -2) and above at (8, 2), width is 4 and the estimate 4 + 2 * 4 / 4 =
        // 6. The clamp to 4.2..7.8 makes the bracket shrink by at least a twentieth.
        const double estimate = below->value - below->error * width / (above->error - below->error);
        next = juce::jlimit (below->value + 0.05 * width, above->value - 0.05 * width, estimate);
        return Step::next;
    }

    if (below.has_value())
    {
        if (below->value >= maximum - 1.0e-4)
            return Step::atMaximum;

        // At push 6, error -3 and slope 0.5, the next push is 6 + 3 / 0.5 = 12. A flat or falling
        // slope predicts nothing, so the maximum itself is tried.
        next = slope > 0.02 ? juce::jmin (maximum, below->value - below->error / slope) : maximum;
        return Step::next;
    }

    if (above->value <= minimum + 1.0e-4)
        return Step::atMinimum;

    next = slope > 0.02 ? juce::jmax (minimum, above->value - above->error / slope) : minimum;
    return Step::next;
}

PushSearch::PushSearch (double startTrimToUse)
    : startTrim (juce::jlimit (trimMinimum, trimMaximum, startTrimToUse))
    , nextTrimValue (startTrim)
{
}

bool PushSearch::add (double push, double trim, double error)
{
    ++passes;
    // Stays the status when the passes run out or a bracket closes.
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

    if (!trimming)
    {
        switch (pushes.add (push, error, pushMinimum, pushMaximum, nextPush))
        {
            case Secant::Step::next:
                nextTrimValue = startTrim;
                return passes < maximumPasses;
            case Secant::Step::atMaximum:
                ended = TargetStatus::tooLoud;
                return false;
            case Secant::Step::closed:
                return false;
            case Secant::Step::atMinimum:
                // Even push 0 is louder than the target: the trim comes down.
                trimming = true;
                nextPush = pushMinimum;
                break;
        }
    }

    // The pass that ended the push search falls through to here and becomes the first point of the
    // trim search.
    switch (trims.add (trim, error, trimMinimum, startTrim, nextTrimValue))
    {
        case Secant::Step::next:
            return passes < maximumPasses;
        case Secant::Step::atMinimum:
            ended = TargetStatus::tooQuiet;
            return false;
        case Secant::Step::atMaximum:
        case Secant::Step::closed:
            return false;
    }

    return false;
}
} // namespace qrender
