#pragma once

// What iterating an edge table (the framework's or a coverage table) delivers,
// call by call, for comparing two tables: the renderer's fillers turn each
// call into pixels with their own arithmetic, so tables that deliver the same
// calls in the same order give the same pixels.

#include <vector>

namespace vtest
{
/** Every call of an iteration, in order. */
struct TableCallRecorder
{
    std::vector<int> calls;

    void setEdgeTableYPos (int y) { calls.insert (calls.end(), { 0, y }); }
    void handleEdgeTablePixel (int x, int alpha) { calls.insert (calls.end(), { 1, x, alpha }); }
    void handleEdgeTablePixelFull (int x) { calls.insert (calls.end(), { 2, x }); }
    void handleEdgeTableLine (int x, int width, int alpha) { calls.insert (calls.end(), { 3, x, width, alpha }); }
    void handleEdgeTableLineFull (int x, int width) { calls.insert (calls.end(), { 4, x, width }); }
};

template <typename Table>
std::vector<int> callsOf (const Table& table)
{
    TableCallRecorder recorder;
    table.iterate (recorder);
    return recorder.calls;
}
} // namespace vtest
