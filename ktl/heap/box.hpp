// Box<T>: one owned value on the heap.
//
//   auto b = ktl::Box<Shape>::make<Circle>(2.0);   // or ktl::make_box<int>(5)
//   ktl::Box<Shape> s = std::move(circle_box);    // converts to a base
//
// The box remembers how to destroy and free the concrete value, so a box of
// a base class frees the derived object with its real size.
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/heap/alloc.hpp"

namespace ktl {

// An owned T on the heap, freed with it.
template <class T>
class Box {
 public:
  // A pointer and a drop function: the box moves by its bytes.
  using trivially_relocatable = void;
  // Destroys the whole object at its start address and frees its block.
  using DropFn = void (*)(void* most_derived);

  // A new U (T itself or a type derived from it) built from `args` in a fresh
  // block; an allocation failure goes to handle_alloc_error, and the block is
  // freed when the constructor unwinds.
  template <class U = T, class... A>
    requires std::is_base_of_v<T, U> || std::is_same_v<T, U>
  static Box make(A&&... args) {
    // Frees the block if the constructor unwinds.
    struct Guard {
      void* p;
      ~Guard() {
        if (p != nullptr) alloc::box_free(p, sizeof(U), alignof(U));
      }
    } guard{alloc::exchange_malloc(sizeof(U), alignof(U))};
    U* u = ::new (guard.p) U(std::forward<A>(args)...);
    guard.p = nullptr;
    return Box(u, &drop_concrete<U>);
  }
  // Adopts `p`, which must have come from a Box of the same concrete type.
  Box(T* p, DropFn drop) : ptr_(p), drop_(drop) {}

  // Takes over the value; a moved-from box is null (only destroy it, assign to
  // it or test get()).
  Box(Box&& o) noexcept : ptr_(o.ptr_), drop_(o.drop_) { o.ptr_ = nullptr; }
  // Takes over a box of a derived type (T needs a virtual destructor) or, for
  // Box<void>, of any type; the concrete type's drop function comes along.
  template <class U>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>)
  Box(Box<U>&& o) noexcept : ptr_(as_target(o.get())), drop_(o.drop_fn()) {
    static_assert(std::has_virtual_destructor_v<T> || std::is_same_v<std::remove_cv_t<T>, void>,
                  "a Box of a base class needs a virtual destructor");
    o.release();
  }
  // Destroys this box's own value, then takes over `o`'s.
  Box& operator=(Box&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      drop_ = o.drop_;
      o.ptr_ = nullptr;
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() { reset(); }

  // The value's address (null for a moved-from box); it borrows the box.
  T* get() const& KTL_LIFETIME_BOUND { return ptr_; }
  T* get(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The value; the box must not be null.
  T& operator*() const& KTL_LIFETIME_BOUND { return *ptr_; }
  T& operator*() const&& = delete;  // a view into a temporary Box would dangle
  // Member access to the value; the box must not be null.
  T* operator->() const& KTL_LIFETIME_BOUND { return ptr_; }
  T* operator->() const&& = delete;  // a view into a temporary Box would dangle
  // The concrete type's drop function, for rebuilding a Box after release.
  DropFn drop_fn() const { return drop_; }
  // Gives up ownership; the caller rebuilds a Box with the same drop function.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  template <class U>
  static void drop_concrete(void* p) {
    U* u = static_cast<U*>(p);
    u->~U();
    alloc::box_free(u, sizeof(U), alignof(U));
  }
  template <class U>
  friend class Box;
  // The drop function wants the start of the whole object.
  template <class U>
  static void* most_derived(U* p) {
    if constexpr (std::is_polymorphic_v<U>) return const_cast<void*>(dynamic_cast<const volatile void*>(p));
    else return const_cast<void*>(static_cast<const volatile void*>(p));
  }
  // A Box<void> keeps the start of the whole object; other bases convert.
  template <class U>
  static T* as_target(U* p) {
    if constexpr (std::is_void_v<T>) return most_derived(p);
    else return p;
  }
  void reset() {
    if (ptr_ == nullptr) return;
    void* whole = most_derived(ptr_);
    ptr_ = nullptr;
    drop_(whole);
  }
  T* ptr_;
  DropFn drop_;
};

static_assert(sizeof(Box<int>) == 16);

// A Box<T> holding T(args...); allocation failure ends in handle_alloc_error.
template <class T, class... A>
Box<T> make_box(A&&... args) {
  return Box<T>::template make<T>(std::forward<A>(args)...);
}

}  // namespace ktl

namespace ktl::fmt {
template <class T>
  requires Implements<Display, T>
struct Display<Box<T>> {
  static Result fmt(const Box<T>& b, Formatter& f) { return Display<T>::fmt(*b, f); }
};
template <class T>
  requires Implements<Debug, T>
struct Debug<Box<T>> {
  static Result fmt(const Box<T>& b, Formatter& f) { return Debug<T>::fmt(*b, f); }
};
}  // namespace ktl::fmt
