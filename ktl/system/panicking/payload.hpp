// PanicPayload: the payload of a panic in flight, and its four kinds.
//
//   ktl::panicking::StaticStrPayload p("boom");
//   ktl::BoxAny b = p.take_box();          // a boxed ktl::str
//
// A payload lives on the panicking thread's stack until the unwinder asks
// for it as a BoxAny (take_box); the hook only borrows it (get).
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/panic/any.hpp"

namespace ktl::panicking {

// Interface of a payload in flight. Base: Display (fmt); then the
// operations in slot order.
class KTL_API PanicPayload {
 public:
  // Display of the payload.
  virtual fmt::Result fmt(fmt::Formatter& f) = 0;
  // Moves the payload out as a new box; the payload keeps nothing.
  virtual BoxAny take_box() = 0;
  // Borrows the payload.
  virtual AnyRef get() = 0;
  // The payload as text when it is known text without formatting.
  virtual Option<str> as_str();

 protected:
  ~PanicPayload() = default;
};

// The text of a payload value: a str or a String gives its text, anything
// else "Box<dyn Any>".
KTL_API str payload_as_str(AnyRef payload);

// A panic with a static text.
class KTL_API StaticStrPayload final : public PanicPayload {
 public:
  // Borrows `text`, which must outlive the panic (a literal does).
  explicit StaticStrPayload(str text) : text_(text) {}

  fmt::Result fmt(fmt::Formatter& f) override;
  BoxAny take_box() override;
  AnyRef get() override;
  Option<str> as_str() override;

 private:
  str text_;
};

// A panic with formatted text: formatted into a String on first need, once.
class KTL_API FormatStringPayload final : public PanicPayload {
 public:
  // Borrows `args`, which must outlive the panic's formatting.
  explicit FormatStringPayload(const fmt::Arguments& args) : args_(&args) {}

  fmt::Result fmt(fmt::Formatter& f) override;
  BoxAny take_box() override;
  AnyRef get() override;

 private:
  String& fill();
  const fmt::Arguments* args_;
  Option<String> string_;
};

// Aborts the process: a payload taken twice.
[[noreturn]] KTL_API KTL_COLD void payload_taken();

// A panic with a value of the caller's type (begin_panic).
template <class T>
class Payload final : public PanicPayload {
 public:
  // Takes ownership of the value; taking it twice (take_box or get after
  // take_box) aborts.
  explicit Payload(T value) : value_(std::move(value)) {}
  fmt::Result fmt(fmt::Formatter& f) override {
    if (value_.is_none()) return f.write_str("");
    return f.write_str(payload_as_str(AnyRef::of(value_.unwrap_unchecked())));
  }
  BoxAny take_box() override {
    if (value_.is_none()) payload_taken();
    return BoxAny::make(value_.take().unwrap_unchecked());
  }
  AnyRef get() override {
    if (value_.is_none()) payload_taken();
    return AnyRef::of(value_.unwrap_unchecked());
  }

 private:
  Option<T> value_;
};

// A payload caught earlier and thrown again (resume_unwind).
class KTL_API RewrapBox final : public PanicPayload {
 public:
  // Takes ownership of the caught payload.
  explicit RewrapBox(BoxAny payload) : box_(std::move(payload)) {}

  fmt::Result fmt(fmt::Formatter& f) override;
  BoxAny take_box() override;
  AnyRef get() override;

 private:
  BoxAny box_;
};

}  // namespace ktl::panicking
