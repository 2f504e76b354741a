// The error interface: what a boxed error object implements.
//
//   class ParseError final : public ktl::error::Error {
//    public:
//     ktl::fmt::Result fmt_debug(ktl::fmt::Formatter& f) const override {
//       return f.write_str("ParseError");
//     }
//     ktl::fmt::Result fmt_display(ktl::fmt::Formatter& f) const override {
//       return f.write_str("bad input");
//     }
//   };
//   ktl::io::Error e(ktl::io::ErrorKind::InvalidData, ParseError{});
//   ktl::format("{}", *e.get_ref());   // "bad input"
//
// The interface's bases are Debug and Display: an implementation supplies
// them as `fmt_debug` and `fmt_display`, which come first in the slot order;
// then source, type_id, description, cause, provide. Display<error::Error>
// and Debug<error::Error> forward to them, so any `const error::Error&`
// prints with "{}" and "{:?}".
#pragma once
#include <typeinfo>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::error {

// A 128-bit identifier of a concrete type; equal for the same type in every
// loaded object, different for types with internal linkage in different
// translation units.
KTL_API u128 type_id_from(const std::type_info& info);
template <class T>
u128 type_id_of() {
  return type_id_from(typeid(T));
}

namespace detail {
template <class T>
struct RefTag {};
template <class T>
struct ValueTag {};
}  // namespace detail

// A request for typed context values (see Error::provide). A provider offers
// values with provide_ref / provide_value; the first one whose type matches
// the requested type is kept.
class KTL_API Request {
 public:
  // A request for a `const T&`, stored into `slot` (which must outlive the
  // request) when provided.
  template <class T>
  static Request for_ref(Option<const T&>& slot) {
    return Request(type_id_of<detail::RefTag<T>>(), &slot, [](void* out, void* value) {
      *static_cast<Option<const T&>*>(out) = Option<const T&>(*static_cast<const T*>(value));
    });
  }
  // A request for a T by value, moved into `slot` when provided.
  template <class T>
  static Request for_value(Option<T>& slot) {
    return Request(type_id_of<detail::ValueTag<T>>(), &slot, [](void* out, void* value) {
      static_cast<Option<T>*>(out)->insert(static_cast<T&&>(*static_cast<T*>(value)));
    });
  }
  // Offers a reference to `value` (which must outlive the requester's use);
  // kept when a `const T&` was requested and nothing was kept yet.
  template <class T>
  Request& provide_ref(const T& value) {
    if (!filled_ && wanted_ == type_id_of<detail::RefTag<T>>()) fill(const_cast<T*>(&value));
    return *this;
  }
  // Offers `value`; moved into the slot when a T value was requested and
  // nothing was kept yet.
  template <class T>
  Request& provide_value(T value) {
    if (!filled_ && wanted_ == type_id_of<detail::ValueTag<T>>()) fill(&value);
    return *this;
  }
  // Whether a value was kept.
  bool is_filled() const { return filled_; }

 private:
  // The requester's own writer stores the value into its slot; it runs only
  // after the type check, so the slot and the value always have one type.
  using Fill = void (*)(void* out, void* value);
  Request(u128 wanted, void* slot, Fill fill) : wanted_(wanted), slot_(slot), fill_(fill) {}
  void fill(void* value) {
    fill_(slot_, value);
    filled_ = true;
  }
  u128 wanted_;
  void* slot_;
  Fill fill_;
  bool filled_ = false;
};

// The error interface. Operations in slot order; all but the formatting
// bases have defaults.
class KTL_API Error {
 public:
  virtual ~Error() = default;
  // Error objects are owned by a Box (or live on the stack), never by
  // new/delete; the deleting destructor implied by the virtual destructor
  // thus never reaches the global delete.
  static void* operator new(usize) = delete;
  static void* operator new[](usize) = delete;
  static void operator delete(void*) noexcept { __builtin_trap(); }

  // Debug and Display of the object.
  virtual fmt::Result fmt_debug(fmt::Formatter& f) const = 0;
  virtual fmt::Result fmt_display(fmt::Formatter& f) const = 0;

  // The lower-level error that caused this one. Default: none.
  virtual Option<const Error&> source() const { return None; }
  // The identifier of the concrete type (used by downcasts). Default: the
  // dynamic type's identifier, which is right for every implementation.
  virtual u128 type_id() const { return type_id_from(typeid(*this)); }
  // Default: "description() is deprecated; use Display".
  virtual str description() const { return "description() is deprecated; use Display"; }
  // As source. Default: none.
  virtual Option<const Error&> cause() const { return None; }
  // Hands typed context values to `request`. Default: provides nothing.
  virtual void provide(Request& request) const { (void)request; }

  // Whether the concrete type is T.
  template <class T>
  bool is() const {
    return type_id() == type_id_of<T>();
  }
  // This error as T when is<T>(), else null; the pointer borrows the object.
  template <class T>
  const T* downcast_ref() const {
    return is<T>() ? static_cast<const T*>(this) : nullptr;
  }
  // This error as a mutable T when is<T>(), else null.
  template <class T>
  T* downcast_mut() {
    return is<T>() ? static_cast<T*>(this) : nullptr;
  }

 protected:
  Error() = default;
  Error(const Error&) = default;
  Error(Error&&) = default;
  Error& operator=(const Error&) = default;
  Error& operator=(Error&&) = default;
};

// The first value of type T that `err` provides, if any.
template <class T>
Option<const T&> request_ref(const Error& err) {
  Option<const T&> slot;
  Request r = Request::for_ref<T>(slot);
  err.provide(r);
  return slot;
}
template <class T>
Option<T> request_value(const Error& err) {
  Option<T> slot;
  Request r = Request::for_value<T>(slot);
  err.provide(r);
  return slot;
}

}  // namespace ktl::error

namespace ktl::fmt {
template <>
struct Display<error::Error> {
  static Result fmt(const error::Error& e, Formatter& f) { return e.fmt_display(f); }
};
template <>
struct Debug<error::Error> {
  static Result fmt(const error::Error& e, Formatter& f) { return e.fmt_debug(f); }
};
}  // namespace ktl::fmt
