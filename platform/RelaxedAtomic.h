#pragma once
// A value shared between threads where each access stands alone (a controller value, a flag, a
// setting): every read and write is an atomic access with relaxed order, written like a plain
// variable. Lock-free for the scalar types it is used with; safe on the audio thread.

#include <atomic>

namespace calder {

template <typename T>
class RelaxedAtomic {
  static_assert(std::atomic<T>::is_always_lock_free);

 public:
  constexpr RelaxedAtomic() noexcept : value_(T{}) {}
  constexpr RelaxedAtomic(T value) noexcept : value_(value) {}  // NOLINT: plain-variable style
  RelaxedAtomic(const RelaxedAtomic& other) noexcept : value_(other.load()) {}
  RelaxedAtomic& operator=(const RelaxedAtomic& other) noexcept {
    store(other.load());
    return *this;
  }
  RelaxedAtomic& operator=(T value) noexcept {
    store(value);
    return *this;
  }
  operator T() const noexcept { return load(); }  // NOLINT: plain-variable style
  // Counts (integral types): one atomic step each, so that two threads counting never lose one.
  T operator++() noexcept { return value_.fetch_add(1, std::memory_order_relaxed) + 1; }
  T operator--() noexcept { return value_.fetch_sub(1, std::memory_order_relaxed) - 1; }
  T load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};

}  // namespace calder
