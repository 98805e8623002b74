#pragma once

// The test program replaces the global allocation functions with counting ones
// (AllocationCounter.cpp). A thread counts only while it is inside countAllocations, so the test
// framework's own allocations, and those of other threads, never enter a figure.

namespace testing_support
{
namespace allocation_detail
{
void beginCounting() noexcept;
long endCounting() noexcept;   // allocations made by this thread since beginCounting
} // namespace allocation_detail

// Runs the function and returns how many times the calling thread allocated while it ran.
template <typename Function>
long countAllocations (Function&& function)
{
    allocation_detail::beginCounting();
    try
    {
        function();
    }
    catch (...)
    {
        allocation_detail::endCounting();
        throw;
    }
    return allocation_detail::endCounting();
}
} // namespace testing_support
