// Replaces the global allocation functions of this test program with
// counting ones. Only allocations on a thread whose flag is set count, so the
// audio thread can be watched while other threads allocate freely.

#include "support/AllocationCounter.h"

#include <atomic>
#include <cstddef>

#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingHere = false;
std::atomic<long> allocationCount{ 0 };

void* allocate (std::size_t size, std::size_t alignment = 0) noexcept
{
    if (countingHere)
        allocationCount.fetch_add (1, std::memory_order_relaxed);

    if (size == 0)
        size = 1;

    void* p = nullptr;

    if (alignment > alignof (std::max_align_t))
    {
        if (posix_memalign (&p, alignment, size) != 0)
            p = nullptr;
    }
    else
    {
        p = std::malloc (size);
    }

    return p;
}

void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
{
    if (void* p = allocate (size, alignment))
        return p;

    throw std::bad_alloc();
}
} // namespace

namespace qtest
{
long countedAllocations() { return allocationCount.load(); }

ScopedAllocationCount::ScopedAllocationCount() { countingHere = true; }
ScopedAllocationCount::~ScopedAllocationCount() { countingHere = false; }
} // namespace qtest

// The replacements forward to malloc and free, which sanitizers intercept, so
// the counting stays on in sanitizer builds too.
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate (size, (std::size_t) a);
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate (size, (std::size_t) a);
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
