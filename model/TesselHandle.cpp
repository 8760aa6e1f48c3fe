/*
 * Keeps a contiguous byte block and swaps it for a new one when an edit calls for another
 * capacity. The edits get their target capacity from RoundUp, build the new block beside the old
 * one, and free the old one only after the bytes are copied. A null data pointer is the one sign
 * of lost storage, and each edit tests it first. Because an edit can replace the block, a pointer
 * from GetData holds only until the next change.
 */
#include "model/TesselHandle.h"

#include <cstring>
#include <new>

#include "model/TesselPlatform.h"

namespace {

void* HeapAllocate(uint32_t bytes) {
  return gTesselPlatform ? gTesselPlatform->Allocate(bytes) : ::operator new(bytes, std::nothrow);
}
void* HeapAllocateMore(uint32_t bytes) {
  return gTesselPlatform ? gTesselPlatform->AllocateMore(bytes)
                         : ::operator new(bytes, std::nothrow);
}
// Picks the heap by the platform pointer as it is now, so a block must be freed under the same
// platform that allocated it.
void HeapFree(void* block) {
  if (gTesselPlatform)
    gTesselPlatform->Free(block);
  else
    ::operator delete(block);
}
void Move(void* dst, const void* src, uint32_t n) {
  if (n == 0) return;
  if (gTesselPlatform)
    gTesselPlatform->MoveBytes(dst, src, n);
  else
    std::memmove(dst, src, n);
}

}  // namespace

CTesselPtrHandle::CTesselPtrHandle(uint32_t granularity, uint32_t size, const void* initialBytes,
                                   bool owns)
    : size_(size), granularity_(granularity), owns_(owns) {
  uint32_t capacity = 0;
  if (!RoundUp(size, capacity)) {
    size_ = 0;
    return;
  }
  capacity_ = capacity;
  data_ = static_cast<uint8_t*>(HeapAllocate(capacity_));
  if (!data_) {
    size_ = capacity_ = 0;
    return;
  }
  if (initialBytes) Move(data_, initialBytes, size_);
}

CTesselPtrHandle::CTesselPtrHandle(void* callerMemory, uint32_t bytes)
    : size_(bytes),
      capacity_(bytes),
      granularity_(bytes),
      data_(static_cast<uint8_t*>(callerMemory)),
      owns_(false) {}

CTesselPtrHandle::~CTesselPtrHandle() {
  if (owns_ && data_) HeapFree(data_);
}

bool CTesselPtrHandle::RoundUp(uint64_t n, uint32_t& rounded) const {
  // A handle over caller memory of 0 bytes has granularity 0: it cannot grow.
  if (granularity_ == 0) {
    if (n != 0) return false;
    rounded = 0;
    return true;
  }
  // With granularity 16, 17 gives (17 + 15) / 16 * 16 = 32, while 0 gives 16, so an empty handle
  // still has a block. The sum is 64-bit and cannot wrap before the range test.
  const uint64_t r = n == 0 ? granularity_ : (n + granularity_ - 1) / granularity_ * granularity_;
  if (r > UINT32_MAX) return false;
  rounded = static_cast<uint32_t>(r);
  return true;
}

void CTesselPtrHandle::LoseStorage() {
  if (owns_ && data_) HeapFree(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

// Frees the old block unconditionally, so callers check ownership first; keep must fit both
// blocks.
bool CTesselPtrHandle::Reallocate(uint32_t newCapacity, uint32_t keep) {
  auto* block = static_cast<uint8_t*>(HeapAllocateMore(newCapacity));
  if (!block) {
    LoseStorage();
    return false;
  }
  Move(block, data_, keep);
  HeapFree(data_);
  data_ = block;
  capacity_ = newCapacity;
  return true;
}

bool CTesselPtrHandle::SetSize(uint32_t size) {
  if (!data_) return false;
  uint32_t newCapacity = 0;
  if (!RoundUp(size, newCapacity)) return false;
  // Shrinking reallocates too: at granularity 16, going from 40 bytes to 10 takes the capacity
  // from 48 to 16. Bytes gained by growing are not initialised.
  if (newCapacity != capacity_) {
    if (!owns_) return false;
    if (!Reallocate(newCapacity, size < size_ ? size : size_)) return false;
  }
  size_ = size;
  return true;
}

bool CTesselPtrHandle::Append(const void* bytes, uint32_t count) {
  // InsertAt refuses a count of 0; here that counts as success while there is storage.
  return InsertAt(size_, bytes, count) || (data_ && count == 0);
}

bool CTesselPtrHandle::InsertAt(uint32_t offset, const void* bytes, uint32_t count) {
  if (!data_ || offset > size_ || count == 0 || !bytes) return false;
  const uint64_t newSize = static_cast<uint64_t>(size_) + count;
  if (newSize > capacity_) {
    uint32_t newCapacity = 0;
    if (!owns_ || !RoundUp(newSize, newCapacity)) return false;
    auto* block = static_cast<uint8_t*>(HeapAllocate(newCapacity));
    if (!block) {
      LoseStorage();
      return false;
    }
    Move(block, data_, offset);
    Move(block + offset, bytes, count);
    Move(block + offset + count, data_ + offset, size_ - offset);
    HeapFree(data_);
    data_ = block;
    capacity_ = newCapacity;
  } else {
    // The tail moves first, or the new bytes would overwrite it: inserting 4 bytes at 6 of 10
    // shifts bytes 6 to 9 up to 10 to 13. The source must therefore not reach into that tail.
    Move(data_ + offset + count, data_ + offset, size_ - offset);
    Move(data_ + offset, bytes, count);
  }
  size_ = static_cast<uint32_t>(newSize);
  return true;
}

bool CTesselPtrHandle::DeleteRange(uint32_t offset, uint32_t count) {
  // Comparing with size_ - offset avoids the overflow that offset + count could have.
  if (!data_ || offset > size_ || count == 0 || count > size_ - offset) return false;
  const uint32_t newSize = size_ - count;
  uint32_t newCapacity = 0;
  RoundUp(newSize, newCapacity);
  if (newCapacity < capacity_ && owns_) {
    auto* block = static_cast<uint8_t*>(HeapAllocateMore(newCapacity));
    if (!block) {
      LoseStorage();
      return false;
    }
    Move(block, data_, offset);
    Move(block + offset, data_ + offset + count, size_ - offset - count);
    HeapFree(data_);
    data_ = block;
    capacity_ = newCapacity;
  } else {
    Move(data_ + offset, data_ + offset + count, size_ - offset - count);
  }
  size_ = newSize;
  return true;
}

void CTesselPtrHandle::SetCapacity(uint32_t capacity) {
  if (!data_ || !owns_) return;
  uint32_t newCapacity = 0;
  if (!RoundUp(capacity, newCapacity) || newCapacity == capacity_) return;
  // Bytes beyond a smaller capacity cannot be kept: the size follows the capacity down.
  const uint32_t keep = size_ < newCapacity ? size_ : newCapacity;
  // On failure the size is already 0 and must stay so.
  if (Reallocate(newCapacity, keep)) size_ = keep;
}
