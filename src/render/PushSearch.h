#pragma once

#include "Renderer.h"

#include <optional>

namespace qrender
{
/** The search for the push, and below it the output trim, that brings the
    output's integrated loudness to a target.

    Loudness rises with push, so the search is a secant search over the push
    that keeps a bracket once it has one. When even no push at all is louder
    than the target, it goes on lowering the output trim (`outGain`, after
    the limiter, so the ceiling still holds) at push 0, the same way, from
    the setting's own trim down to the trim's lowest value.

    A pass at some push and trim is measured, told to add(), and the search
    names the next push and trim or ends with a status. */
class PushSearch
{
public:
    static constexpr double pushMinimum = 0.0;
    static constexpr double pushMaximum = 18.0;
    static constexpr double trimMinimum = -24.0; // the range of outGain
    static constexpr double trimMaximum = 0.0;
    static constexpr double tolerance = 0.09; // inside the promised 0.1 LU
    static constexpr int maximumPasses = 12;

    /** startTrim: the setting's own trim, which the search never raises. */
    explicit PushSearch (double startTrim = trimMaximum);

    /** Takes the loudness error (measured minus target) of the pass at push
        and trim. Returns true when another pass at next() and nextTrim() is
        wanted; otherwise status() says how the search ended. */
    bool add (double push, double trim, double error);

    double next() const noexcept { return nextPush; }
    double nextTrim() const noexcept { return nextTrimValue; }
    TargetStatus status() const noexcept { return ended; }

    /** True once the search lowers the trim (the target is below the mix at push 0). */
    bool isTrimming() const noexcept { return trimming; }

    /** One secant search over one control, with its bracket. */
    struct Secant
    {
        enum class Step
        {
            next,      // try the value given
            atMaximum, // too quiet even at the maximum
            atMinimum, // too loud even at the minimum
            closed     // the bracket closed without reaching the target
        };

        Step add (double value, double error, double minimum, double maximum, double& next);

        struct Point
        {
            double value, error;
        };

        std::optional<Point> below, above, previous, latest;
    };

private:
    Secant pushes, trims;
    double startTrim;
    double nextPush = 0.0, nextTrimValue = 0.0;
    bool trimming = false;
    int passes = 0;
    TargetStatus ended = TargetStatus::notConverged;
};
} // namespace qrender
