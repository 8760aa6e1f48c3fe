/*
 * Exercises the handle classes through their public calls and compares size, capacity and content
 * after each step. A fixture makes sure the global platform object exists before a test body
 * builds a handle. The tests cover handles with their own storage, which grows and shrinks in
 * 16-byte granules, a handle laid over a caller's array, and a list that owns its handles by slot.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/TesselConfig.h"
#include "model/TesselHandle.h"
#include "model/TesselHandleList.h"
#include "model/TesselPlatform.h"

namespace {

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created once and kept, so tests that run later in the process share the same platform.
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
  // Takes the length from GetSize, so the content needs no terminating zero.
  static std::string Bytes(const CTesselHandle& h) {
    return std::string(static_cast<const char*>(h.GetData()), h.GetSize());
  }
};

TEST_F(HandleTest, GrowsByExactGranulesAndShrinksAsSoonAsAGranuleIsFree) {
  CTesselPtrHandle h(16, 0, nullptr, true);
  EXPECT_EQ(h.GetCapacity(), 16u);
  ASSERT_TRUE(h.Append("0123456789abcdef", 16));
  EXPECT_EQ(h.GetCapacity(), 16u);
  ASSERT_TRUE(h.Append("g", 1));
  EXPECT_EQ(h.GetCapacity(), 32u);
  EXPECT_EQ(Bytes(h), "0123456789abcdefg");
  // 17 - 1 = 16 bytes fill exactly one granule, so the second is given up at once.
  ASSERT_TRUE(h.DeleteRange(16, 1));  // the last byte of 17
  EXPECT_EQ(h.GetCapacity(), 16u);
  EXPECT_EQ(Bytes(h), "0123456789abcdef");
  const void* block = h.GetData();
  ASSERT_TRUE(h.SetSize(4));  // same granule: block and first bytes kept
  EXPECT_EQ(h.GetData(), block);
  EXPECT_EQ(Bytes(h), "0123");
  ASSERT_TRUE(h.SetSize(40));
  EXPECT_EQ(h.GetCapacity(), 48u);
  // Only the four old bytes are compared; the content of the 36 added ones is left open.
  EXPECT_EQ(Bytes(h).substr(0, 4), "0123");
}

TEST_F(HandleTest, InsertAndDeleteRangesAreChecked) {
  CTesselPtrHandle h(16, 3, "abc", true);
  EXPECT_TRUE(h.InsertAt(3, "d", 1));  // offset == size appends
  EXPECT_EQ(Bytes(h), "abcd");
  // Offset 5 lies past the size of 4, and an empty insert is refused too; neither changes the
  // content.
  EXPECT_FALSE(h.InsertAt(5, "x", 1));
  EXPECT_FALSE(h.InsertAt(1, "x", 0));
  EXPECT_EQ(Bytes(h), "abcd");
  EXPECT_TRUE(h.InsertAt(1, "XY", 2));
  EXPECT_EQ(Bytes(h), "aXYbcd");
  // 6 + 16 = 22 bytes no longer fit the 16-byte capacity.
  EXPECT_TRUE(h.InsertAt(0, "0123456789abcdef", 16));  // moves to a new block
  EXPECT_EQ(Bytes(h), "0123456789abcdefaXYbcd");
  // 20 + 3 = 23 runs one byte past the size of 22; the range is refused, not cut short.
  EXPECT_FALSE(h.DeleteRange(20, 3));
  EXPECT_FALSE(h.DeleteRange(23, 1));
  EXPECT_FALSE(h.DeleteRange(0, 0));
  EXPECT_TRUE(h.DeleteRange(2, 14));
  EXPECT_EQ(Bytes(h), "01aXYbcd");
  EXPECT_EQ(h.GetCapacity(), 16u);
}

TEST_F(HandleTest, HandleOverCallerMemoryNeverFreesOrMovesIt) {
  char memory[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  {
    CTesselPtrHandle h(memory, 8);
    EXPECT_FALSE(h.Append("x", 1));  // would need a new block
    EXPECT_TRUE(h.DeleteRange(0, 2));
    EXPECT_EQ(h.GetData(), static_cast<void*>(memory));
    EXPECT_EQ(Bytes(h), "cdefgh");
  }
  // Read after the handle is gone: the delete shifted the bytes inside the caller's array, and the
  // array outlives the handle.
  EXPECT_EQ(memory[0], 'c');
  CTesselPtrHandle empty(nullptr, 0);
  EXPECT_FALSE(empty.IsValid());
  EXPECT_FALSE(empty.Append("x", 1));
  EXPECT_FALSE(empty.SetSize(1));
}

TEST_F(HandleTest, SetCapacityBelowTheSizeKeepsWhatFits) {
  CTesselPtrHandle h(16, 20, "0123456789abcdefghij", true);
  h.SetCapacity(100);
  EXPECT_EQ(h.GetCapacity(), 112u);
  EXPECT_EQ(Bytes(h), "0123456789abcdefghij");
  // 5 rounds up to one granule, so 16 of the 20 bytes survive, not 5.
  h.SetCapacity(5);
  EXPECT_EQ(h.GetCapacity(), 16u);
  EXPECT_EQ(Bytes(h), "0123456789abcdef");
}

// The hub's list of shared handles: each element is a working handle kept by position, deleted
// (its block freed) with its slot or the list; a copy of the list copies none of them.
TEST_F(HandleTest, SharedHandleListOwnsItsHandlesAndCopiesNone) {
  struct Counted : CTsSharedPtrHandle {
    explicit Counted(int* deaths) : CTsSharedPtrHandle(3), deaths_(deaths) {}
    ~Counted() override { ++*deaths_; }
    int* deaths_;
  };
  // Declared outside the block because the destructors still write to it while the list is torn
  // down.
  int deaths = 0;
  {
    CTsSharedPtrHandleList list;
    ASSERT_TRUE(list.Append(new Counted(&deaths)));
    // Setting slot 2 of a one-element list extends it to three slots and leaves slot 1 empty.
    ASSERT_TRUE(list.SetAt(2, new Counted(&deaths)));
    EXPECT_EQ(list.FirstFreeIndex(), 1);
    CTsSharedPtrHandle* h = list.At(0);
    ASSERT_TRUE(h->SetSize(0));
    ASSERT_TRUE(h->Append("shared", 6));
    EXPECT_EQ(Bytes(*h), "shared");
    EXPECT_EQ(h->GetCapacity(), 16u);
    CTsSharedPtrHandleList copy;
    list.CopyInto(copy);
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.CountUsed(), 0);
    // Replacing slot 0 deletes its old handle; the new one and the one in slot 2 die with the
    // list, which makes three.
    list.SetAt(0, new Counted(&deaths));
    EXPECT_EQ(deaths, 1);
  }
  EXPECT_EQ(deaths, 3);
}

}  // namespace
