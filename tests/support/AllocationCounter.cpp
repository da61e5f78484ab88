// Counts the allocations of this test program: replaces the global
// allocation functions with counting ones, or in sanitizer builds uses the
// sanitizer's allocation hook. Only allocations on a thread whose flag is set
// count, so the audio thread can be watched while other threads allocate
// freely.

#include "support/AllocationCounter.h"

#include <atomic>
#include <cstddef>

#include <cstdlib>
#include <new>

// In sanitizer builds the sanitizer's allocation hook counts instead: it sees
// malloc and realloc (which the framework's containers use) as well as
// operator new, and ThreadSanitizer's runtime brings global allocation
// functions that cannot be replaced.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QUELARA_COUNT_THROUGH_SANITIZER_HOOK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QUELARA_COUNT_THROUGH_SANITIZER_HOOK 1
#endif
#endif

#if QUELARA_COUNT_THROUGH_SANITIZER_HOOK
#include <sanitizer/allocator_interface.h>
#endif

namespace
{
thread_local bool countingHere = false;
std::atomic<long> allocationCount{ 0 };

#if QUELARA_COUNT_THROUGH_SANITIZER_HOOK
void onMalloc (const volatile void*, std::size_t) noexcept
{
    if (countingHere)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}

void onFree (const volatile void*) noexcept {}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
#else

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
#endif
} // namespace

namespace qtest
{
long countedAllocations() { return allocationCount.load(); }

ScopedAllocationCount::ScopedAllocationCount() { countingHere = true; }
ScopedAllocationCount::~ScopedAllocationCount() { countingHere = false; }
} // namespace qtest

#if !QUELARA_COUNT_THROUGH_SANITIZER_HOOK
// The replacements forward to malloc and free, which the other sanitizers
// intercept, so the counting stays on in their builds too.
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
#endif
