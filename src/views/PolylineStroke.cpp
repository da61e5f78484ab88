/*
 * Turns an open run of points into the closed outline of its stroke, written into an Outline as
 * plain lines. The points first become line sections, each with two edges offset by half the
 * thickness. One ring is then walked along the left-hand edges to the end and back along the
 * right-hand ones, and each pair of neighbouring edges is joined by a meeting point, a blunt step,
 * a mitre or an arc. The float arithmetic keeps its exact order, since regrouping a term could
 * change the last bit of a point.
 */
#include "views/PolylineStroke.h"

#include <cmath>
#include <vector>

namespace QuUI
{
namespace
{
// The framework's stroker, step for step, for one open sub-path of lines
// with butt ends. Every expression is written as the framework writes it, so
// that each point comes out the same to the last bit.

bool lineIntersection (const float x1, const float y1, const float x2, const float y2, const float x3, const float y3, const float x4, const float y4, float& intersectionX, float& intersectionY, float& distanceBeyondLine1EndSquared) noexcept
{
    if (x2 != x3 || y2 != y3)
    {
        auto dx1 = x2 - x1;
        auto dy1 = y2 - y1;
        auto dx2 = x4 - x3;
        auto dy2 = y4 - y3;
        auto divisor = dx1 * dy2 - dx2 * dy1;

        // Zero means parallel lines, a line without length, or a product too small for a float.
        // The horizontal and vertical cases below need the last of these: with dy1 zero the
        // divisor is dx1 * dy2, and both factors are non-zero there.
        if (divisor == 0.0f)
        {
            if (!((dx1 == 0.0f && dy1 == 0.0f) || (dx2 == 0.0f && dy2 == 0.0f)))
            {
                if (dy1 == 0.0f && dy2 != 0.0f)
                {
                    auto along = (y1 - y3) / dy2;
                    intersectionX = x3 + along * dx2;
                    intersectionY = y1;

                    distanceBeyondLine1EndSquared = intersectionX - x2;
                    distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;
                    if ((x2 > x1) == (intersectionX < x2))
                        distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

                    return along >= 0 && along <= 1.0f;
                }

                if (dy2 == 0.0f && dy1 != 0.0f)
                {
                    auto along = (y3 - y1) / dy1;
                    intersectionX = x1 + along * dx1;
                    intersectionY = y3;

                    distanceBeyondLine1EndSquared = (along - 1.0f) * dx1;
                    distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;
                    if (along < 1.0f)
                        distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

                    return along >= 0 && along <= 1.0f;
                }

                if (dx1 == 0.0f && dx2 != 0.0f)
                {
                    auto along = (x1 - x3) / dx2;
                    intersectionX = x1;
                    intersectionY = y3 + along * dy2;

                    distanceBeyondLine1EndSquared = intersectionY - y2;
                    distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;

                    if ((y2 > y1) == (intersectionY < y2))
                        distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

                    return along >= 0 && along <= 1.0f;
                }

                if (dx2 == 0.0f && dx1 != 0.0f)
                {
                    auto along = (x3 - x1) / dx1;
                    intersectionX = x3;
                    intersectionY = y1 + along * dy1;

                    distanceBeyondLine1EndSquared = (along - 1.0f) * dy1;
                    distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;
                    if (along < 1.0f)
                        distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

                    return along >= 0 && along <= 1.0f;
                }
            }

            // No single crossing exists, so the middle of the gap stands in for it. The zero
            // distance fails the mitre's test for more than zero, which makes that joint blunt.
            intersectionX = 0.5f * (x2 + x3);
            intersectionY = 0.5f * (y2 + y3);

            distanceBeyondLine1EndSquared = 0.0f;
            return false;
        }

        auto along1 = ((y1 - y3) * dx2 - (x1 - x3) * dy2) / divisor;

        intersectionX = x1 + along1 * dx1;
        intersectionY = y1 + along1 * dy1;

        if (along1 >= 0 && along1 <= 1.0f)
        {
            auto along2 = ((y1 - y3) * dx1 - (x1 - x3) * dy1) / divisor;

            if (along2 >= 0 && along2 <= 1.0f)
            {
                distanceBeyondLine1EndSquared = 0.0f;
                return true;
            }
        }

        distanceBeyondLine1EndSquared = along1 - 1.0f;
        distanceBeyondLine1EndSquared *= distanceBeyondLine1EndSquared;
        distanceBeyondLine1EndSquared *= (dx1 * dx1 + dy1 * dy1);

        if (along1 < 1.0f)
            distanceBeyondLine1EndSquared = -distanceBeyondLine1EndSquared;

        return false;
    }

    intersectionX = x2;
    intersectionY = y2;

    distanceBeyondLine1EndSquared = 0.0f;
    return true;
}

// Writes the joint between the last edge, (x1, y1) to (x2, y2), and the next, (x3, y3) to (x4,
// y4), but not the next edge's far end. The mid point is the centre line's corner, which only the
// curved style uses.
void addEdgeAndJoint (Outline& dest, const juce::PathStrokeType::JointStyle style, const float maxMiterExtensionSquared, const float width, const float x1, const float y1, const float x2, const float y2, const float x3, const float y3, const float x4, const float y4, const float midX, const float midY)
{
    // An edge without length has no direction to extend or turn from, so it gets the blunt joint
    // whatever the style.
    if (style == juce::PathStrokeType::beveled || (x3 == x4 && y3 == y4) || (x1 == x2 && y1 == y2))
    {
        dest.lineTo (x2, y2);
        dest.lineTo (x3, y3);
        return;
    }

    float jx, jy, distanceBeyondLine1EndSquared;

    // Where the two edges meet, that point.
    if (lineIntersection (x1, y1, x2, y2, x3, y3, x4, y4, jx, jy, distanceBeyondLine1EndSquared))
    {
        dest.lineTo (jx, jy);
        return;
    }

    if (style == juce::PathStrokeType::mitered)
    {
        // A crossing short of the edge's end is negative and fails here too, so only a point ahead
        // of the edge becomes a mitre.
        if (distanceBeyondLine1EndSquared < maxMiterExtensionSquared && distanceBeyondLine1EndSquared > 0.0f)
        {
            dest.lineTo (jx, jy);
        }
        else
        {
            // Too long a point: a blunt joint.
            dest.lineTo (x2, y2);
            dest.lineTo (x3, y3);
        }

        return;
    }

    // Curved: an arc around the joint in steps of a tenth of a radian.
    float angle1 = std::atan2 (x2 - midX, y2 - midY);
    // atan2 is given x before y, so an angle's sine leads back to x and its cosine to y, as the
    // arc points below use them.
    float angle2 = std::atan2 (x3 - midX, y3 - midY);
    const float angleIncrement = 0.1f;

    dest.lineTo (x2, y2);

    if (std::abs (angle1 - angle2) > angleIncrement)
    {
        // Picks the shorter way round. From pi to pi / 2 the angle falls, and 15 points are
        // written from about 3.04 down to 1.64 before the loop stops.
        if (angle2 > angle1 + juce::MathConstants<float>::pi || (angle2 < angle1 && angle2 >= angle1 - juce::MathConstants<float>::pi))
        {
            // The way down crosses the jump at pi. From -3.0 to 3.0 the target becomes about
            // -3.28; without this the loop would not run and the arc would be a straight cut.
            if (angle2 > angle1)
                angle2 -= juce::MathConstants<float>::twoPi;

            angle1 -= angleIncrement;

            while (angle1 > angle2)
            {
                dest.lineTo (midX + width * std::sin (angle1), midY + width * std::cos (angle1));
                angle1 -= angleIncrement;
            }
        }
        else
        {
            if (angle1 > angle2)
                angle1 -= juce::MathConstants<float>::twoPi;

            angle1 += angleIncrement;

            while (angle1 < angle2)
            {
                dest.lineTo (midX + width * std::sin (angle1), midY + width * std::cos (angle1));
                angle1 += angleIncrement;
            }
        }
    }

    dest.lineTo (x3, y3);
}

struct LineSection
{
    float x1, y1, x2, y2;     // the line
    float lx1, ly1, lx2, ly2; // its left-hand edge
    // The right-hand edge runs against the line: (rx1, ry1) lies beside the line's end and (rx2,
    // ry2) beside its start, ready for the walk back.
    float rx1, ry1, rx2, ry2; // and right-hand edge
};

// Needs at least one section. For a single line from (0, 0) to (10, 0), 2 thick, the ring is (0,
// 1), (0, -1), (10, -1), (10, 1) and (0, 1) again.
void addSubPath (Outline& dest, const std::vector<LineSection>& subPath, const float width, const float maxMiterExtensionSquared, const juce::PathStrokeType::JointStyle jointStyle)
{
    const auto& firstLine = subPath.front();

    auto lastX1 = firstLine.lx1;
    auto lastY1 = firstLine.ly1;
    auto lastX2 = firstLine.lx2;
    auto lastY2 = firstLine.ly2;

    // The next edge from (x1, y1) to (x2, y2), joined to the last one around
    // (midX, midY).
    auto edgeTo = [&] (float x1, float y1, float x2, float y2, float midX, float midY)
    {
        addEdgeAndJoint (dest, jointStyle, maxMiterExtensionSquared, width, lastX1, lastY1, lastX2, lastY2, x1, y1, x2, y2, midX, midY);
        // The new edge's far end is not written yet, because the next joint may replace it with a
        // meeting point. After each walk the last end is therefore written separately.
        lastX1 = x1;
        lastY1 = y1;
        lastX2 = x2;
        lastY2 = y2;
    };

    // The start's butt end, then along the left-hand edges.
    dest.startNewSubPath (firstLine.rx2, firstLine.ry2);
    dest.lineTo (lastX1, lastY1);

    for (size_t i = 1; i < subPath.size(); ++i)
        edgeTo (subPath[i].lx1, subPath[i].ly1, subPath[i].lx2, subPath[i].ly2, subPath[i].x1, subPath[i].y1);

    // The end's butt end, then back along the right-hand edges.
    const auto& lastLine = subPath.back();
    dest.lineTo (lastX2, lastY2);
    dest.lineTo (lastLine.rx1, lastLine.ry1);

    lastX1 = lastLine.rx1;
    lastY1 = lastLine.ry1;
    lastX2 = lastLine.rx2;
    lastY2 = lastLine.ry2;

    // Starts at the section before the last, whose right-hand edge is already the current one.
    // Each joint going back is around that section's end.
    for (auto i = (int) subPath.size() - 1; --i >= 0;)
    {
        const auto& l = subPath[(size_t) i];
        edgeTo (l.rx1, l.ry1, l.rx2, l.ry2, l.x2, l.y2);
    }

    dest.lineTo (lastX2, lastY2);
    dest.closeSubPath();
}
} // namespace

void strokePolyline (Outline& dest, const juce::Point<float>* points, size_t numPoints, const juce::PathStrokeType& type)
{
    jassert (type.getEndStyle() == juce::PathStrokeType::butt);
    // Cleared before the early return, so too few points or no thickness leaves an empty outline.
    // The points must not be dest's own, as they are read after this.
    dest.clear();

    const auto thickness = type.getStrokeThickness();

    if (thickness <= 0 || numPoints < 2)
        return;

    // A mitre may reach less than three thicknesses past the edge's end; the limit is squared to
    // match the squared distance.
    const float maxMiterExtensionSquared = 9.0f * thickness * thickness;
    const float width = 0.5f * thickness;
    const float minSegmentLength = 0.0001f;

    // The left- and right-hand edges of each line; a line too short to have
    // a direction is skipped unless it is the last, and the next starts where
    // the skipped one did.
    thread_local std::vector<LineSection> subPath;
    // The list outlives the call, one for each thread, so the sections of the previous stroke have
    // to go first.
    subPath.clear();

    LineSection l{};
    l.x1 = points[0].x;
    l.y1 = points[0].y;

    for (size_t i = 1; i < numPoints; ++i)
    {
        l.x2 = points[i].x;
        l.y2 = points[i].y;

        float dx = l.x2 - l.x1;
        float dy = l.y2 - l.y1;

        auto hypotSquared = dx * dx + dy * dy;

        // The limit is compared with the squared length, so lines up to 0.01 long are skipped.
        // Their length is not lost, because the start point stays and short steps add up until one
        // is long enough.
        if (hypotSquared > minSegmentLength || i + 1 == numPoints)
        {
            auto len = std::sqrt (hypotSquared);

            // Possible only for the last line, and it would divide by zero below. Both edges
            // shrink to the point itself.
            if (len == 0.0f)
            {
                l.rx1 = l.rx2 = l.lx1 = l.lx2 = l.x1;
                l.ry1 = l.ry2 = l.ly1 = l.ly2 = l.y1;
            }
            else
            {
                // Scales the direction to half the thickness; turning it by a right angle then
                // gives the offset to either edge.
                auto offset = width / len;
                dx *= offset;
                dy *= offset;

                l.rx2 = l.x1 - dy;
                l.ry2 = l.y1 + dx;
                l.lx1 = l.x1 + dy;
                l.ly1 = l.y1 - dx;

                l.lx2 = l.x2 + dy;
                l.ly2 = l.y2 - dx;
                l.rx1 = l.x2 - dy;
                l.ry1 = l.y2 + dx;
            }

            subPath.push_back (l);
            l.x1 = l.x2;
            l.y1 = l.y2;
        }
    }

    if (!subPath.empty())
        addSubPath (dest, subPath, width, maxMiterExtensionSquared, type.getJointStyle());
}
} // namespace QuUI
