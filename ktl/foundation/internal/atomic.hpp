// Atomic<T>: an atomic integer, bool or pointer on the compiler's builtins,
// with the std::atomic operations the public headers use. Public headers
// hold their counters and lock words in it because <atomic> costs a third
// of a second per file in C++20 (its wait support brings <string> and
// <system_error>). The orders are ktl::MemoryOrder or std::memory_order:
// both enumerate the same values.
//
//   ktl::Atomic<ktl::u32> word{0};
//   word.store(1, ktl::MemoryOrder::release);
//   ktl::u32 seen = word.load(ktl::MemoryOrder::acquire);
#pragma once
#include <type_traits>

namespace ktl {

enum class MemoryOrder : int {
  relaxed = __ATOMIC_RELAXED,
  consume = __ATOMIC_CONSUME,
  acquire = __ATOMIC_ACQUIRE,
  release = __ATOMIC_RELEASE,
  acq_rel = __ATOMIC_ACQ_REL,
  seq_cst = __ATOMIC_SEQ_CST,
};

template <class T>
class Atomic {
  static_assert(std::is_integral_v<T> || std::is_pointer_v<T>, "Atomic holds an integer, bool or pointer");
  template <class O>
  static constexpr int mo(O o) { return static_cast<int>(o); }
  // The failure order of a one-order compare-exchange, as std::atomic derives it.
  template <class O>
  static constexpr int fail_mo(O o) {
    int m = mo(o);
    return m == __ATOMIC_ACQ_REL ? __ATOMIC_ACQUIRE : m == __ATOMIC_RELEASE ? __ATOMIC_RELAXED : m;
  }

 public:
  constexpr Atomic() noexcept : v_() {}
  constexpr Atomic(T v) noexcept : v_(v) {}
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  template <class O = MemoryOrder>
  T load(O o = O::seq_cst) const noexcept { return __atomic_load_n(&v_, mo(o)); }
  template <class O = MemoryOrder>
  void store(T v, O o = O::seq_cst) noexcept { __atomic_store_n(&v_, v, mo(o)); }
  template <class O = MemoryOrder>
  T exchange(T v, O o = O::seq_cst) noexcept { return __atomic_exchange_n(&v_, v, mo(o)); }
  template <class O>
  bool compare_exchange_strong(T& expected, T desired, O success, O failure) noexcept {
    return __atomic_compare_exchange_n(&v_, &expected, desired, false, mo(success), mo(failure));
  }
  template <class O = MemoryOrder>
  bool compare_exchange_strong(T& expected, T desired, O o = O::seq_cst) noexcept {
    return __atomic_compare_exchange_n(&v_, &expected, desired, false, mo(o), fail_mo(o));
  }
  template <class O>
  bool compare_exchange_weak(T& expected, T desired, O success, O failure) noexcept {
    return __atomic_compare_exchange_n(&v_, &expected, desired, true, mo(success), mo(failure));
  }
  template <class O = MemoryOrder>
  bool compare_exchange_weak(T& expected, T desired, O o = O::seq_cst) noexcept {
    return __atomic_compare_exchange_n(&v_, &expected, desired, true, mo(o), fail_mo(o));
  }
  template <class D, class O = MemoryOrder>
  T fetch_add(D d, O o = O::seq_cst) noexcept {
    static_assert(std::is_integral_v<T>, "pointer arithmetic is not atomic here");
    return __atomic_fetch_add(&v_, d, mo(o));
  }
  template <class D, class O = MemoryOrder>
  T fetch_sub(D d, O o = O::seq_cst) noexcept {
    static_assert(std::is_integral_v<T>, "pointer arithmetic is not atomic here");
    return __atomic_fetch_sub(&v_, d, mo(o));
  }
  template <class O = MemoryOrder>
  T fetch_and(T d, O o = O::seq_cst) noexcept { return __atomic_fetch_and(&v_, d, mo(o)); }
  template <class O = MemoryOrder>
  T fetch_or(T d, O o = O::seq_cst) noexcept { return __atomic_fetch_or(&v_, d, mo(o)); }
  template <class O = MemoryOrder>
  T fetch_xor(T d, O o = O::seq_cst) noexcept { return __atomic_fetch_xor(&v_, d, mo(o)); }

  operator T() const noexcept { return load(); }
  T operator=(T v) noexcept {
    store(v);
    return v;
  }

 private:
  T v_;
};

// A fence of the given order.
template <class O>
inline void atomic_thread_fence(O o) noexcept {
  __atomic_thread_fence(static_cast<int>(o));
}

// A compiler-only fence of the given order (against a signal handler on the
// same thread).
template <class O>
inline void atomic_signal_fence(O o) noexcept {
  __atomic_signal_fence(static_cast<int>(o));
}

}  // namespace ktl
