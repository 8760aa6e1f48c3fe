#pragma once
// Counts heap allocations made through operator new by the calling thread.
//
// Every test executable links a replacement of the global operator new family that bumps a
// thread-local counter. A real-time test wraps the code that must not allocate:
//
//     calder::testing::AllocationScope scope;
//     engine.ProcessBlock();
//     EXPECT_EQ(scope.Count(), 0u);
//
// Only the calling thread's allocations are counted, so a render thread counts its own.

#include <cstddef>

namespace calder::testing {

// Allocations made by this thread since it started.
std::size_t AllocationsOnThisThread() noexcept;

class AllocationScope {
 public:
  AllocationScope() noexcept : start_(AllocationsOnThisThread()) {}
  std::size_t Count() const noexcept { return AllocationsOnThisThread() - start_; }

 private:
  std::size_t start_;
};

}  // namespace calder::testing
