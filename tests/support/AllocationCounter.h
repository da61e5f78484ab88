#pragma once

// Allocation counting for test programs that link quelara_allocation_counter,
// which replaces the global allocation functions. Only allocations made on a
// thread while its flag is set are counted.

namespace qtest
{
/** Allocations counted so far on all threads. */
long countedAllocations();

/** Counts allocations on this thread while it lives. */
struct ScopedAllocationCount
{
    ScopedAllocationCount();
    ~ScopedAllocationCount();
};

/** Counts this thread's allocations from its construction on. */
struct CountAllocations
{
    long count() const { return countedAllocations() - start; }

    const long start = countedAllocations();
    ScopedAllocationCount counting;
};
} // namespace qtest
