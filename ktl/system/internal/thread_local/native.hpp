// The per-variable slots of thread-local storage. The variable lives in the
// ELF TLS block; a slot adds the state byte and the destructor registration.
//
//   plain:  a constant value that needs no destructor; no state, never fails.
//   eager:  a constant value that needs a destructor.
//   lazy:   a value made by an initialiser on first access.
//
// Programs declare thread-locals with KTL_THREAD_LOCAL (ktl/system/thread/local.hpp).
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/system/internal/thread_local/destructors.hpp"
#include "ktl/system/unwind/try.hpp"

namespace ktl::sys::thread_local_ {

// Runs the body of a slot destructor. The destructors run from the C
// library's thread-exit code, where no frame would catch an unwinding panic,
// so the body runs inside a catching frame: a panic (or any exception) that
// leaves it is reported and aborts (the panic message is already out).
template <class F>
void abort_on_dtor_unwind(F&& f) {
  using Fn = std::remove_reference_t<F>;
  if (__tova_try([](void* p) { (*static_cast<Fn*>(p))(); }, &f) != nullptr) [[unlikely]]
    fatal("thread local panicked on drop");
}

namespace native {

enum class State : u8 { Initial = 0, Alive = 1, Destroyed = 2 };

namespace eager {

// A constant initial value with a destructor. The value is built from its
// constant the first time the thread touches the slot, together with the
// registration, so the TLS block itself needs no destructor of its own.
template <class T>
struct Storage {
  State state = State::Initial;
  alignas(T) unsigned char value[sizeof(T)] = {};

  constexpr Storage() = default;

  // The value, or null once destroyed. `init` yields the constant.
  template <class Init>
  T* get(Init&& init) {
    if (state == State::Alive) [[likely]]
      return reinterpret_cast<T*>(value);
    return initialize(std::forward<Init>(init));
  }

  template <class Init>
  KTL_COLD T* initialize(Init&& init) {
    if (state == State::Destroyed) return nullptr;
    destructors::register_(this, &destroy);
    ::new (static_cast<void*>(value)) T(init());
    state = State::Alive;
    return reinterpret_cast<T*>(value);
  }

  static void destroy(void* p) {
    abort_on_dtor_unwind([p] {
      auto* s = static_cast<Storage*>(p);
      // Destroyed first: the value's own destructor sees the slot as gone.
      s->state = State::Destroyed;
      reinterpret_cast<T*>(s->value)->~T();
    });
  }
};

}  // namespace eager

namespace lazy {

// A value produced on first access, by the value `set` handed over or else
// by the initialiser. Types without a destructor never register anything.
template <class T>
struct Storage {
  State state = State::Initial;
  alignas(T) unsigned char value[sizeof(T)] = {};

  constexpr Storage() = default;

  // The value, or null once destroyed. When `seed` holds a value it is
  // moved in instead of running `init` (and `seed` is left empty).
  template <class Init>
  T* get_or_init(Option<T>* seed, Init&& init) {
    if (state == State::Alive) [[likely]]
      return reinterpret_cast<T*>(value);
    return initialize(seed, std::forward<Init>(init));
  }

  template <class Init>
  KTL_COLD T* initialize(Option<T>* seed, Init&& init) {
    if (state == State::Destroyed) return nullptr;
    Option<T> v = (seed != nullptr && seed->is_some()) ? seed->take() : Option<T>(init());
    // The initialiser may have reached this same slot and filled it: keep
    // that value (already registered) and drop ours.
    if (state == State::Alive) return reinterpret_cast<T*>(value);
    if (state == State::Destroyed) return nullptr;
    ::new (static_cast<void*>(value)) T(std::move(v).unwrap_unchecked());
    state = State::Alive;
    if constexpr (!std::is_trivially_destructible_v<T>) destructors::register_(this, &destroy);
    return reinterpret_cast<T*>(value);
  }

  static void destroy(void* p) {
    abort_on_dtor_unwind([p] {
      auto* s = static_cast<Storage*>(p);
      State old = s->state;
      s->state = State::Destroyed;
      if (old == State::Alive) reinterpret_cast<T*>(s->value)->~T();
    });
  }
};

}  // namespace lazy
}  // namespace native
}  // namespace ktl::sys::thread_local_
