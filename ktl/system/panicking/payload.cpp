/*
 * Implements how a panic's value is shown, borrowed or moved out as a box. Formatted text is built
 * lazily: fmt can write straight to the sink, while get and take_box go through fill, which caches
 * a String.
 */
#include "ktl/system/panicking/payload.hpp"

#include "ktl/system/unwind/exception.hpp"

namespace ktl::panicking {

Option<str> PanicPayload::as_str() { return None; }

str payload_as_str(AnyRef payload) {
  if (const str* s = payload.downcast_ref<str>()) return *s;
  // The text returned here borrows from the boxed String, so it must not outlive the payload.
  if (const String* s = payload.downcast_ref<String>()) return s->as_str();
  return "Box<dyn Any>";
}

void payload_taken() { __tova_abort(); }

fmt::Result StaticStrPayload::fmt(fmt::Formatter& f) { return f.write_str(text_); }
BoxAny StaticStrPayload::take_box() { return BoxAny::make(text_); }
AnyRef StaticStrPayload::get() { return AnyRef::of(text_); }
Option<str> StaticStrPayload::as_str() { return text_; }

String& FormatStringPayload::fill() {
  if (string_.is_none()) {
    String s;
    (void)fmt::write(s, *args_);
    string_ = Option<String>(std::move(s));
  }
  return string_.unwrap_unchecked();
}

fmt::Result FormatStringPayload::fmt(fmt::Formatter& f) {
  if (string_.is_some()) return f.write_str(string_.unwrap_unchecked().as_str());
  return fmt::write(f.sink(), *args_);
}

BoxAny FormatStringPayload::take_box() {
  // fill runs first so that a payload not borrowed before still has text to move out. With string_
  // cleared below, a later call would format again.
  String s = std::move(fill());
  string_ = None;
  return BoxAny::make(std::move(s));
}

AnyRef FormatStringPayload::get() { return AnyRef::of(fill()); }

fmt::Result RewrapBox::fmt(fmt::Formatter& f) { return f.write_str(payload_as_str(box_.as_ref())); }

BoxAny RewrapBox::take_box() {
  BoxAny out = std::move(box_);
  box_ = BoxAny::empty();
  return out;
}

AnyRef RewrapBox::get() { return box_.as_ref(); }

}  // namespace ktl::panicking
