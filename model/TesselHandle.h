#pragma once
// Memory handles: growable, contiguous byte blocks with a size, a capacity and a growth step.
// Used by one thread at a time, never on the audio thread (they use the platform heap).

#include <cstdint>

class CTesselHandle {
 public:
  virtual ~CTesselHandle() = default;
  virtual bool IsValid() const = 0;
  virtual void* GetData() const = 0;
  virtual uint32_t GetSize() const = 0;
  virtual bool SetSize(uint32_t size) = 0;
  virtual bool Append(const void* bytes, uint32_t count) = 0;
  virtual bool InsertAt(uint32_t offset, const void* bytes, uint32_t count) = 0;
  virtual bool DeleteRange(uint32_t offset, uint32_t count) = 0;
  virtual void SetCapacity(uint32_t capacity) = 0;
};

// The one handle: a block from the platform heap (Allocate / AllocateMore / Free).
//
// A handle that does not own its block (made over caller memory) never frees it, and refuses
// every change that would need a new block. A failed allocation leaves the handle without
// storage; every later change is then refused.
class CTesselPtrHandle : public CTesselHandle {
 public:
  static constexpr uint32_t kDefaultGranularity = 16;

  // capacity = RoundUp(size); the first `size` bytes are copied from initialBytes when given.
  // The block is always allocated; `owns` says whether the handle frees it.
  CTesselPtrHandle(uint32_t granularity, uint32_t size, const void* initialBytes, bool owns);
  // Over caller memory: size, capacity and granularity all equal `bytes`, not owning.
  CTesselPtrHandle(void* callerMemory, uint32_t bytes);
  ~CTesselPtrHandle() override;

  CTesselPtrHandle(const CTesselPtrHandle&) = delete;
  CTesselPtrHandle& operator=(const CTesselPtrHandle&) = delete;

  bool IsValid() const override { return data_ != nullptr; }
  void* GetData() const override { return data_; }
  uint32_t GetSize() const override { return size_; }
  bool SetSize(uint32_t size) override;
  bool Append(const void* bytes, uint32_t count) override;
  bool InsertAt(uint32_t offset, const void* bytes, uint32_t count) override;
  bool DeleteRange(uint32_t offset, uint32_t count) override;
  void SetCapacity(uint32_t capacity) override;

  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetGranularity() const { return granularity_; }
  bool OwnsData() const { return owns_; }

 private:
  // granularity × ceil(n / granularity), and granularity itself for 0; false on overflow.
  bool RoundUp(uint64_t n, uint32_t& rounded) const;
  // Replaces the block by one of newCapacity bytes holding `keep` bytes of the old one; on
  // failure the handle loses its storage.
  bool Reallocate(uint32_t newCapacity, uint32_t keep);
  void LoseStorage();

  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint32_t granularity_ = kDefaultGranularity;
  uint8_t* data_ = nullptr;
  bool owns_ = true;
};
