#include "model/TesselIntrusiveList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int gDeleted = 0;

struct Item : CTesselDoubleLinkObject {
  explicit Item(int v) : value(v) {}
  ~Item() override { ++gDeleted; }
  int value;
};

// An object on a plain and a vertical list at once, like a streaming buffer.
struct Buffer : CTesselDoubleLinkObject, CTsVerticalDoubleLinkObject {
  explicit Buffer(int b) : bytesPerSample(b) {}
  ~Buffer() override { ++gDeleted; }
  int bytesPerSample;
};

// Checks every invariant of a double list and returns the values in order.
std::vector<int> Walk(const CTesselDoubleLinkList& list) {
  std::vector<int> values;
  EXPECT_EQ(list.head == nullptr, list.tail == nullptr);
  const CTesselDoubleLinkObject* prev = nullptr;
  for (auto* p = list.head; p != nullptr; p = p->next) {
    auto* d = static_cast<const CTesselDoubleLinkObject*>(p);
    EXPECT_EQ(d->prev, prev);
    values.push_back(static_cast<const Item*>(d)->value);
    prev = d;
  }
  EXPECT_EQ(list.tail, prev);
  EXPECT_EQ(static_cast<int>(values.size()), list.count);
  return values;
}

TEST(IntrusiveList, UnlinkKeepsInvariants) {
  struct Case {
    int items;
    int unlinkIndex;
    std::vector<int> left;
  };
  const Case cases[] = {
      {1, 0, {}},         // the only element
      {3, 0, {1, 2}},     // the head
      {3, 1, {0, 2}},     // the middle
      {3, 2, {0, 1}},     // the tail
  };
  for (const Case& c : cases) {
    gDeleted = 0;
    {
      CTesselRTVoiceList list;
      std::vector<Item*> items;
      for (int i = 0; i < c.items; ++i) {
        items.push_back(new Item(i));
        list.PushBack(items.back());
      }
      Item* gone = items[c.unlinkIndex];
      list.Unlink(gone);
      EXPECT_EQ(Walk(list), c.left);
      EXPECT_EQ(gone->next, nullptr);
      EXPECT_EQ(gone->prev, nullptr);
      // The unlinked element belongs to the caller again and can move to another list.
      CTesselRTVoiceList other;
      other.PushBack(gone);
      EXPECT_EQ(Walk(other), std::vector<int>{c.unlinkIndex});
    }
    EXPECT_EQ(gDeleted, c.items);  // both lists deleted what they held, once each
  }
}

TEST(IntrusiveList, SingleListPrevOfScans) {
  gDeleted = 0;
  CTesselSingleLinkList list;
  auto* a = new Item(0);
  auto* b = new Item(1);
  list.head = a;
  a->next = b;
  list.tail = b;
  list.count = 2;
  Item stranger(9);
  EXPECT_EQ(list.PrevOf(a), nullptr);
  EXPECT_EQ(list.PrevOf(b), a);
  EXPECT_EQ(list.PrevOf(&stranger), b);  // not on the list: the tail
  list.DeleteAll();
  EXPECT_EQ(gDeleted, 2);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  list.DeleteAll();  // empty: only resets
  EXPECT_EQ(gDeleted, 2);
}

TEST(IntrusiveList, TwoMembershipsAreIndependent) {
  gDeleted = 0;
  {
    CTsRTSampleBufferListOf<Buffer> lists;
    Buffer* b[3] = {new Buffer(2), new Buffer(4), new Buffer(2)};
    for (Buffer* x : b) lists.PushBack(x);
    lists.AppendVertical(b[0]);
    lists.AppendVertical(b[1]);
    EXPECT_EQ(lists.total, 6);
    EXPECT_EQ(lists.verticalCount, 2);

    lists.UnlinkVertical(b[0]);  // leaves the plain list alone
    EXPECT_EQ(lists.count, 3);
    EXPECT_EQ(lists.head, static_cast<CTesselSingleLinkObject*>(b[0]));
    EXPECT_EQ(lists.verticalHead, static_cast<CTsVerticalSingleLinkObject*>(b[1]));
    EXPECT_EQ(b[1]->verticalPrev, nullptr);

    lists.Unlink(b[1]);  // leaves the vertical list alone
    EXPECT_EQ(lists.count, 2);
    EXPECT_EQ(lists.verticalCount, 1);
    EXPECT_EQ(lists.verticalTail, static_cast<CTsVerticalSingleLinkObject*>(b[1]));
    lists.PushBack(b[1]);  // now on both lists again
  }
  // Every buffer deleted exactly once, including the one on both lists (ASan would flag a second).
  EXPECT_EQ(gDeleted, 3);
}

}  // namespace
