// Counting replacements of the global allocation functions for the whole test program. The count
// is kept per thread and only runs while that thread is inside countAllocations.

#include "tests/unit/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// One flag and one count serve the whole thread, so counting windows do not nest: an inner window
// zeroes the outer count, and its end stops the counting for both.
thread_local bool countingThisThread = false;
thread_local long allocationsThisThread = 0;

// Runs inside operator new, so it must not allocate itself; it touches nothing but two
// thread-locals with constant initial values.
void note() noexcept
{
    if (countingThisThread)
        ++allocationsThisThread;
}

// Counts the request before trying it, so an allocation that fails is counted too.
void* allocate (std::size_t size)
{
    note();
    // malloc may return null for zero bytes, which would be taken for exhausted memory here, so at
    // least one byte is requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    note();
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc expects a size that is a multiple of the alignment, so the size is rounded up:
    // 20 bytes at alignment 16 become (20 + 15) / 16 * 16 = 32.
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace testing_support::allocation_detail
{
void beginCounting() noexcept
{
    allocationsThisThread = 0;
    countingThisThread = true;
}

long endCounting() noexcept
{
    // Clears the flag but leaves the count, which stays readable until the next beginCounting.
    countingThisThread = false;
    return allocationsThisThread;
}
} // namespace testing_support::allocation_detail

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms share the counting path; the catch turns bad_alloc into the null their
    // callers test for, where an escaping exception would end the program.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
// Memory from both malloc and aligned_alloc goes back through free, so the delete forms can ignore
// size and alignment. Releases do not touch the count.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
