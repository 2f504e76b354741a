/*
 * Packs, unpacks, frees and prints the one-word I/O error. Queries and formatters first turn the
 * word into an ErrorData through decode_repr, then switch on its variant. Construction from a text
 * or another error boxes the object and passes it to _new, which places it in a heap Custom record
 * and tags the address. That record has a single owner, the word, until take_custom gives it up or
 * the destructor reaches free_custom, so pointers and references obtained from a decoded view are
 * borrowed and last only as long as the error.
 */
#include "ktl/system/io/error.hpp"

#include <new>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/sys/pal/unix/decode_error_kind.hpp"
#include "ktl/system/sys/pal/unix/os.hpp"

namespace ktl::io {

// The mask covers the low two bits, which are zero in any address aligned to 8; the tag is stored
// there without losing address bits.
static_assert(Repr::TAG_MASK == 3);
static_assert(sizeof(Custom) == 24 && alignof(Custom) == 8);

ErrorData decode_repr(usize bits) {
  ErrorData d;
  switch (bits & Repr::TAG_MASK) {
    case Repr::TAG_OS:
      d.variant = ErrorData::Variant::Os;
      // The shift is done on a signed value so that a negative code keeps its sign. Code 2 is
      // stored as 0x200000002, and shifting right by 32 gives 2 again.
      d.code = static_cast<RawOsError>(static_cast<i64>(bits) >> 32);
      break;
    case Repr::TAG_SIMPLE:
      d.variant = ErrorData::Variant::Simple;
      d.kind = static_cast<ErrorKind>(bits >> 32);
      break;
    case Repr::TAG_SIMPLE_MESSAGE:
      d.variant = ErrorData::Variant::SimpleMessage;
      // Tag 0 adds nothing to the address, so the word is the pointer itself.
      d.message = reinterpret_cast<const SimpleMessage*>(bits);
      break;
    // Two bits allow four values and three are handled above, so this is tag 1. Subtracting the
    // tag restores the record's address.
    default:
      d.variant = ErrorData::Variant::Custom;
      d.custom = reinterpret_cast<Custom*>(bits - Repr::TAG_CUSTOM);
      break;
  }
  return d;
}

// Size and alignment must match those _new allocated with. The record must not be reachable from a
// live tag-1 word afterwards, or that word's destructor would free it again.
void free_custom(Custom* custom) {
  custom->~Custom();  // destroys the boxed object and releases its storage
  __tova_dealloc(custom, sizeof(Custom), alignof(Custom));
}

void Repr::drop_custom(usize bits) { free_custom(reinterpret_cast<Custom*>(bits - TAG_CUSTOM)); }

fmt::Result StringError::fmt_debug(fmt::Formatter& f) const {
  return fmt::Debug<str>::fmt(text_.as_str(), f);
}
fmt::Result StringError::fmt_display(fmt::Formatter& f) const {
  return fmt::Display<String>::fmt(text_, f);
}

// The message is static, so nothing of the NulError is kept. Its bytes are moved into a local
// vector, which releases them when the body ends.
Error::Error(ffi::NulError&& e) : Error(ConstError(detail::NUL_DATA_MSG)) {
  Vec<u8> dropped = std::move(e).into_vec();
}

Error::Error(ErrorKind kind, str text) : Error(kind, String::from(text)) {}

Error::Error(ErrorKind kind, String&& text)
    : Error(_new(kind, Box<error::Error>(Box<StringError>::make(std::move(text))))) {}

Error::Error(ErrorKind kind, Error&& inner)
    : Error(_new(kind, Box<error::Error>(Box<IoErrorObject>::make(std::move(inner))))) {}

fmt::Result IoErrorObject::fmt_debug(fmt::Formatter& f) const {
  return fmt::Debug<io::Error>::fmt(inner_, f);
}
fmt::Result IoErrorObject::fmt_display(fmt::Formatter& f) const {
  return fmt::Display<io::Error>::fmt(inner_, f);
}

// Takes over the box and returns a tag-1 error that owns both the record and the boxed object.
Error Error::_new(ErrorKind kind, Box<error::Error> error) {
  void* p = __tova_alloc(sizeof(Custom), alignof(Custom));
  // The box is destroyed in its own block before the handler runs, since a handler that does not
  // return would never reach the parameter's destructor.
  if (p == nullptr) [[unlikely]] {
    { Box<error::Error> dropped(std::move(error)); }
    alloc::handle_alloc_error(alloc::Layout::from_size_align_unchecked(sizeof(Custom), alignof(Custom)));
  }
  Custom* c = ::new (p) Custom{kind, std::move(error)};
  return Error(Repr::new_custom(c));
}

Error Error::last_os_error() { return from_raw_os_error(sys::pal::unix::os::errno_()); }

// No kind is stored for an OS error; it is worked out from the code on each call, while the other
// forms just read theirs.
ErrorKind Error::kind() const {
  ErrorData d = repr_.data();
  switch (d.variant) {
    case ErrorData::Variant::Os:
      return sys::pal::unix::decode_error_kind(d.code);
    case ErrorData::Variant::Simple:
      return d.kind;
    case ErrorData::Variant::SimpleMessage:
      return d.message->kind;
    case ErrorData::Variant::Custom:
      return d.custom->kind;
  }
  // Every variant returns above. A new variant needs its own case, because reaching this point is
  // undefined behaviour.
  __builtin_unreachable();
}

bool Error::is_interrupted() const {
  ErrorData d = repr_.data();
  // An OS code is tested directly, without first mapping it to an ErrorKind.
  if (d.variant == ErrorData::Variant::Os) return sys::pal::unix::os::is_interrupted(d.code);
  return kind() == ErrorKind::Interrupted;
}

// The reference points into the box owned by this error, so it must not outlive the error or a
// move-assignment over it.
Option<const error::Error&> Error::get_ref() const {
  if (repr_.tag() != Repr::TAG_CUSTOM) return None;
  return Option<const error::Error&>(*repr_.data().custom->error);
}

Option<error::Error&> Error::get_mut() {
  if (repr_.tag() != Repr::TAG_CUSTOM) return None;
  return Option<error::Error&>(*repr_.data().custom->error);
}

Option<Box<error::Error>> Error::into_inner() && {
  if (repr_.tag() != Repr::TAG_CUSTOM) return None;
  // Taking the record first turns the word into a bare kind, so this error's destructor has
  // nothing left to free. The box must then be moved out before free_custom, which would otherwise
  // destroy the object being returned.
  Custom* c = repr_.take_custom();
  Box<error::Error> inner(std::move(c->error));
  free_custom(c);  // the box is empty now; only the record is freed
  return Option<Box<error::Error>>(std::move(inner));
}

Option<const error::Error&> Error::source() const {
  if (repr_.tag() != Repr::TAG_CUSTOM) return None;
  return repr_.data().custom->error->source();
}

Option<const error::Error&> Error::cause() const {
  if (repr_.tag() != Repr::TAG_CUSTOM) return None;
  return repr_.data().custom->error->cause();
}

}  // namespace ktl::io

namespace ktl::fmt {

Result Display<io::Error>::fmt(const io::Error& e, Formatter& f) {
  io::ErrorData d = e.data();
  switch (d.variant) {
    case io::ErrorData::Variant::Os: {
      // Freed on every path, also when the sink fails.
      String detail = sys::pal::unix::os::error_string(d.code);
      return ktl::write(f, "{} (os error {})", detail, d.code);
    }
    case io::ErrorData::Variant::Custom:
      return d.custom->error->fmt_display(f);
    case io::ErrorData::Variant::Simple:
      return f.write_str(io::as_str(d.kind));
    case io::ErrorData::Variant::SimpleMessage:
      return f.pad(d.message->message);
  }
  __builtin_unreachable();
}

Result Debug<io::Repr>::fmt(const io::Repr& r, Formatter& f) {
  io::ErrorData d = r.data();
  switch (d.variant) {
    case io::ErrorData::Variant::Os: {
      io::ErrorKind kind = sys::pal::unix::decode_error_kind(d.code);
      String message = sys::pal::unix::os::error_string(d.code);
      // kind and message are locals that stay alive until finish() has returned, so the builder
      // can work with them throughout the chain.
      return f.debug_struct("Os")
          .field("code", d.code)
          .field("kind", kind)
          .field("message", message)
          .finish();
    }
    case io::ErrorData::Variant::Custom: {
      const error::Error& inner = *d.custom->error;
      return f.debug_struct("Custom").field("kind", d.custom->kind).field("error", inner).finish();
    }
    case io::ErrorData::Variant::Simple:
      return f.debug_tuple("Kind").field(d.kind).finish();
    case io::ErrorData::Variant::SimpleMessage:
      return f.debug_struct("Error")
          .field("kind", d.message->kind)
          .field("message", d.message->message)
          .finish();
  }
  __builtin_unreachable();
}

// Prints the packed form directly, so the output carries no extra wrapper naming the outer error
// type.
Result Debug<io::Error>::fmt(const io::Error& e, Formatter& f) {
  return Debug<io::Repr>::fmt(e.repr(), f);
}

}  // namespace ktl::fmt
