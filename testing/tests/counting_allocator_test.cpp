/*
 * Checks that an AllocationScope counts the heap allocations of its own thread and not another's.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "testing/CountingAllocator.h"

TEST(CountingAllocator, CountsOnlyTheCallingThread) {
  std::size_t other = 0;
  std::thread worker;
  {
    calder::testing::AllocationScope scope;
    auto p = std::make_unique<int>(3);
    std::vector<int> v(10);
    EXPECT_EQ(scope.Count(), 2u);
  }
  worker = std::thread([&other] {
    calder::testing::AllocationScope scope;
    std::vector<int> v(100);
    other = scope.Count();
  });
  // Opened after the thread is made, so starting it is not counted here.
  calder::testing::AllocationScope scope;
  worker.join();
  EXPECT_EQ(other, 1u);
  EXPECT_EQ(scope.Count(), 0u);
}
