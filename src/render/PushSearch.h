#pragma once

#include "Renderer.h"

#include <optional>

namespace qrender
{
/** The search for the push that brings the output's integrated loudness to a
    target. Loudness rises with push, so it is a secant search that keeps a
    bracket once it has one. A pass at some push is measured, told to add(),
    and the search names the next push or ends with a status. */
class PushSearch
{
public:
    static constexpr double pushMinimum = 0.0;
    static constexpr double pushMaximum = 18.0;
    static constexpr double tolerance = 0.09; // inside the promised 0.1 LU
    static constexpr int maximumPasses = 12;

    /** Takes the loudness error (measured minus target) of the pass at push.
        Returns true when another pass at next() is wanted; otherwise status()
        says how the search ended. */
    bool add (double push, double error);

    double next() const noexcept { return nextPush; }
    TargetStatus status() const noexcept { return ended; }

private:
    struct Point
    {
        double push, error;
    };

    std::optional<Point> below, above, previous, latest;
    double nextPush = 0.0;
    int passes = 0;
    TargetStatus ended = TargetStatus::notConverged;
};
} // namespace qrender
