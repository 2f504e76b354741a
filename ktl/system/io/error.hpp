// io::Error: the one-word error value of every failed operating-system
// operation, and io::Result<T>.
//
//   ktl::io::Result<void> r = ktl::fs::remove_file("no/such/file");
//   if (r.is_err()) {
//     const ktl::io::Error& e = r.err_ref();
//     e.kind();                       // ErrorKind::NotFound
//     e.raw_os_error();               // Some(2)
//     ktl::format("{}", e);           // "No such file or directory (os error 2)"
//   }
//   ktl::io::Error bad(ktl::io::ErrorKind::InvalidInput, "x");   // boxed text
//   ktl::io::Error eof = ktl::io::Error::READ_EXACT_EOF;         // static record
//   ktl::io::Error oom = ktl::io::ErrorKind::OutOfMemory;        // bare kind
//   ktl::io::Error nul = std::move(nul_error);   // "data provided contains a nul byte"
//   ktl::io::Error port = KTL_CONST_IO_ERROR(ktl::io::ErrorKind::InvalidInput, "invalid port value");
//
// The word's low two bits are the tag: 0 a static SimpleMessage record (the
// address), 1 a heap Custom record (address + 1), 2 an OS error code
// ((code << 32) | 2), 3 a bare kind ((kind << 32) | 3). It is never 0, so
// io::Result<void> is one word with 0 for success.
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/niche.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/ffi/c_string.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/try_reserve_error.hpp"
#include "ktl/system/error/error.hpp"
#include "ktl/system/io/error_kind.hpp"

namespace ktl::io {

// The operating system's error number (the value of errno).
using RawOsError = i32;

class Error;
// A value or an io::Error.
template <class T>
using Result = ktl::Result<T, Error>;

// A static error record: a kind and a fixed message. Records are constants
// with static storage; the alignment keeps the two tag bits of their
// address free.
struct alignas(8) SimpleMessage {
  ErrorKind kind;  // the category the error reports
  str message;  // the fixed text Display shows
};

// A compile-time handle to a static record; converts implicitly into the
// tag-0 io::Error. `record` must have static storage duration.
class ConstError {
 public:
  // Refers to `record` (not copied); the record must outlive every error made from it.
  constexpr explicit ConstError(const SimpleMessage& record) : record_(&record) {}
  // The record, its kind and its message.
  constexpr const SimpleMessage& record() const { return *record_; }
  constexpr ErrorKind kind() const { return record_->kind; }
  constexpr str message() const { return record_->message; }

 private:
  const SimpleMessage* record_;
};

// The heap record of a tag-1 error (allocated with alignment 8).
struct Custom {
  ErrorKind kind;  // the category, independent of the boxed object
  Box<error::Error> error;  // the owned error object; Display and Debug show it
};

// The decoded view of an error word, by tag.
struct ErrorData {
  // Which union member below is live: code, kind, message or custom.
  enum class Variant : u8 { Os, Simple, SimpleMessage, Custom };
  Variant variant;  // the form of the decoded word
  union {
    RawOsError code;                 // Os
    ErrorKind kind;                  // Simple
    const SimpleMessage* message;    // SimpleMessage
    Custom* custom;                  // Custom
  };
};

// Decodes a (non-zero) error word by its tag.
KTL_API ErrorData decode_repr(usize bits);

// The boxed error made from an owned text. Display pads the text like any
// string; Debug quotes and escapes it.
class KTL_API StringError final : public error::Error {
 public:
  // Takes the text; text() borrows it.
  explicit StringError(String text) : text_(std::move(text)) {}
  const String& text() const { return text_; }
  fmt::Result fmt_debug(fmt::Formatter& f) const override;
  fmt::Result fmt_display(fmt::Formatter& f) const override;

 private:
  String text_;
};

namespace detail {
// The library's named records.
inline constexpr SimpleMessage INVALID_UTF8_MSG{ErrorKind::InvalidData,
                                                "stream did not contain valid UTF-8"};
inline constexpr SimpleMessage READ_EXACT_EOF_MSG{ErrorKind::UnexpectedEof,
                                                  "failed to fill whole buffer"};
inline constexpr SimpleMessage WRITE_ALL_EOF_MSG{ErrorKind::WriteZero,
                                                 "failed to write whole buffer"};
inline constexpr SimpleMessage ZERO_TIMEOUT_MSG{ErrorKind::InvalidInput,
                                                "cannot set a 0 duration timeout"};
inline constexpr SimpleMessage UNKNOWN_THREAD_COUNT_MSG{
    ErrorKind::NotFound, "the number of hardware threads is not known for the target platform"};
inline constexpr SimpleMessage NUL_DATA_MSG{ErrorKind::InvalidInput,
                                            "data provided contains a nul byte"};

template <class E>
constexpr bool is_error_object =
    std::is_base_of_v<error::Error, std::remove_cvref_t<E>> && !std::is_same_v<std::remove_cvref_t<E>, error::Error>;
template <class E>
struct is_error_box : std::false_type {};
template <class U>
struct is_error_box<Box<U>> : std::bool_constant<std::is_base_of_v<error::Error, U>> {};
}  // namespace detail

// The packed word. Owns the Custom record of a tag-1 word.
class KTL_API Repr {
 public:
  // The tag bits of the word and their values.
  static constexpr usize TAG_MASK = 3;
  static constexpr usize TAG_SIMPLE_MESSAGE = 0;
  static constexpr usize TAG_CUSTOM = 1;
  static constexpr usize TAG_OS = 2;
  static constexpr usize TAG_SIMPLE = 3;

  // The word of each form. new_os keeps the 32-bit code in the high half; a
  // static record's address is the word itself (its low bits are 0).
  static Repr new_os(RawOsError code) {
    return Repr((static_cast<usize>(static_cast<u32>(code)) << 32) | TAG_OS);
  }
  static Repr new_simple(ErrorKind kind) {
    return Repr((static_cast<usize>(kind) << 32) | TAG_SIMPLE);
  }
  static Repr new_simple_message(const SimpleMessage& record) {
    return Repr(reinterpret_cast<usize>(&record));
  }
  // Takes ownership of `custom` (allocated through the entry points with
  // size sizeof(Custom) and alignment 8).
  static Repr new_custom(Custom* custom) { return Repr(reinterpret_cast<usize>(custom) | TAG_CUSTOM); }

  // Moving leaves a bare Uncategorized kind behind, which owns nothing.
  Repr(Repr&& o) noexcept : bits_(o.bits_) { o.bits_ = MOVED_FROM; }
  // Frees this word's Custom record first; leaves `o` a bare Uncategorized kind.
  Repr& operator=(Repr&& o) noexcept {
    if (this != &o) {
      drop();
      bits_ = o.bits_;
      o.bits_ = MOVED_FROM;
    }
    return *this;
  }
  Repr(const Repr&) = delete;
  Repr& operator=(const Repr&) = delete;
  ~Repr() { drop(); }

  // The raw word, its tag (the low two bits), and the word decoded by tag.
  usize bits() const { return bits_; }
  usize tag() const { return bits_ & TAG_MASK; }
  ErrorData data() const { return decode_repr(bits_); }
  // Gives up the Custom record of a tag-1 word (the caller frees it); the
  // word becomes a bare kind.
  Custom* take_custom() {
    Custom* c = reinterpret_cast<Custom*>(bits_ - TAG_CUSTOM);
    bits_ = MOVED_FROM;
    return c;
  }

 private:
  // What a moved-from word holds: a bare kind, which owns nothing.
  static constexpr usize MOVED_FROM = (static_cast<usize>(ErrorKind::Uncategorized) << 32) | TAG_SIMPLE;
  explicit Repr(usize bits) : bits_(bits) {}
  void drop() {
    if ((bits_ & TAG_MASK) == TAG_CUSTOM) [[unlikely]]
      drop_custom(bits_);
  }
  static void drop_custom(usize bits);
  usize bits_;
};

// Destroys the record's boxed object, then frees the record.
KTL_API void free_custom(Custom* custom);

// A failed operating-system operation: an errno value, a kind, a static message, or a boxed
// error, in one word.
class KTL_API Error {
 public:
  // One word that may be moved to a new address as bytes.
  using trivially_relocatable = void;
  // The named static message errors.
  static constexpr ConstError INVALID_UTF8{detail::INVALID_UTF8_MSG};
  static constexpr ConstError READ_EXACT_EOF{detail::READ_EXACT_EOF_MSG};
  static constexpr ConstError WRITE_ALL_EOF{detail::WRITE_ALL_EOF_MSG};
  static constexpr ConstError ZERO_TIMEOUT{detail::ZERO_TIMEOUT_MSG};
  static constexpr ConstError UNKNOWN_THREAD_COUNT{detail::UNKNOWN_THREAD_COUNT_MSG};

  // The tag-0 error of a static record (a compile-time constant).
  static constexpr ConstError from_static_message(const SimpleMessage& record) {
    return ConstError(record);
  }
  // The tag-3 form; no allocation.
  Error(ErrorKind kind) : repr_(Repr::new_simple(kind)) {}
  // The tag-0 form.
  Error(ConstError e) : repr_(Repr::new_simple_message(e.record())) {}
  // A reservation failure of a growable buffer: the bare kind OutOfMemory.
  Error(const collections::TryReserveError&) : Error(ErrorKind::OutOfMemory) {}

  // From a CString construction failure: frees the NulError's buffer and
  // gives the static InvalidInput error "data provided contains a nul byte".
  Error(ffi::NulError&& e);

  // Error::new: a tag-1 error owning a boxed error object made from
  // `error`: a text (copied into a String) or an owned String becomes a
  // StringError; a Box of an error object is taken as it is; any other
  // error object is moved into a new Box. Allocation failure runs the
  // allocation-error handler (after destroying the boxed object).
  Error(ErrorKind kind, str text);
  Error(ErrorKind kind, String&& text);
  // An io::Error is boxed as an IoErrorObject.
  Error(ErrorKind kind, Error&& inner);
  template <class E>
    requires(detail::is_error_object<E> || detail::is_error_box<std::remove_cvref_t<E>>::value)
  Error(ErrorKind kind, E&& error) : Error(_new(kind, boxed(std::forward<E>(error)))) {}
  // The non-generic step of Error::new.
  static Error _new(ErrorKind kind, Box<error::Error> error);

  // Error::new(ErrorKind::Other, error).
  static Error other(str text) { return Error(ErrorKind::Other, text); }
  static Error other(String&& text) { return Error(ErrorKind::Other, std::move(text)); }
  template <class E>
    requires(detail::is_error_object<E> || detail::is_error_box<std::remove_cvref_t<E>>::value)
  static Error other(E&& error) {
    return Error(ErrorKind::Other, std::forward<E>(error));
  }

  // The tag-2 form of `code`.
  static Error from_raw_os_error(RawOsError code) { return Error(Repr::new_os(code)); }
  // The calling thread's errno in the tag-2 form. Call it right after the
  // failing call, before anything that may change errno.
  static Error last_os_error();

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() = default;

  // The category: the record's kind (tags 0 and 1), decode_error_kind of the
  // code (tag 2, computed on each call) or the stored kind (tag 3).
  ErrorKind kind() const;
  // The OS code of a tag-2 error.
  Option<RawOsError> raw_os_error() const {
    if (repr_.tag() == Repr::TAG_OS) return static_cast<RawOsError>(static_cast<i64>(repr_.bits()) >> 32);
    return None;
  }
  // kind() == Interrupted (for an OS error: the code is EINTR).
  bool is_interrupted() const;

  // The boxed object of a tag-1 error; none for the other forms.
  Option<const error::Error&> get_ref() const;
  Option<error::Error&> get_mut();
  // Consumes the error: the boxed object of a tag-1 error (its record is
  // freed), none otherwise.
  Option<Box<error::Error>> into_inner() &&;
  Option<Box<error::Error>> into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes the error when it is a tag-1 error whose boxed object is a T:
  // the object is moved out and its box and record freed. Otherwise gives
  // the error back unchanged.
  template <class T>
    requires detail::is_error_object<T>
  ktl::Result<T, Error> downcast() &&;
  template <class T>
    requires detail::is_error_object<T>
  ktl::Result<T, Error> downcast(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // As an error object itself: the boxed object's source / cause for tag 1,
  // none otherwise (the boxed object itself is not the source).
  Option<const error::Error&> source() const;
  Option<const error::Error&> cause() const;

  // The decoded view and the raw word.
  ErrorData data() const { return repr_.data(); }
  const Repr& repr() const { return repr_; }

 private:
  explicit Error(Repr r) : repr_(std::move(r)) {}
  template <class E>
  static Box<error::Error> boxed(E&& e) {
    if constexpr (detail::is_error_box<std::remove_cvref_t<E>>::value) {
      return Box<error::Error>(std::move(e));
    } else {
      using U = std::remove_cvref_t<E>;
      return Box<error::Error>(Box<U>::template make<U>(std::forward<E>(e)));
    }
  }
  Repr repr_;
};

static_assert(sizeof(Error) == sizeof(void*), "an io::Error is one word");

// An io::Error as a boxed error object: what Error::new makes of an
// io::Error, and what a caller's error type can hold to offer an io::Error
// as its source. Display and Debug are the io::Error's; source and cause
// forward to it.
class KTL_API IoErrorObject final : public error::Error {
 public:
  // Wraps `e`; get/get_mut borrow it, into_inner consumes the wrapper and gives it back.
  explicit IoErrorObject(io::Error e) : inner_(std::move(e)) {}
  const io::Error& get() const { return inner_; }
  io::Error& get_mut() { return inner_; }
  io::Error into_inner() && { return std::move(inner_); }
  io::Error into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  fmt::Result fmt_debug(fmt::Formatter& f) const override;
  fmt::Result fmt_display(fmt::Formatter& f) const override;
  Option<const error::Error&> source() const override { return inner_.source(); }
  Option<const error::Error&> cause() const override { return inner_.cause(); }

 private:
  io::Error inner_;
};
static_assert(alignof(SimpleMessage) >= 8);

// Compares the boxed object's type id with T's; only an exact T matches, not a subclass.
template <class T>
  requires detail::is_error_object<T>
ktl::Result<T, Error> Error::downcast() && {
  if (repr_.tag() == Repr::TAG_CUSTOM) {
    Custom* c = repr_.data().custom;
    if (c->error->type_id() == error::type_id_of<T>()) {
      T value(std::move(*static_cast<T*>(c->error.get())));
      free_custom(repr_.take_custom());
      return Ok(std::move(value));
    }
  }
  return Err(std::move(*this));
}

}  // namespace ktl::io

namespace ktl {
// 0 is never an error word: the empty value of Option<io::Error> and the
// success of io::Result<void>.
template <>
struct Niche<io::Error> {
  static constexpr bool available = true;
  static void write_empty(void* storage) { *static_cast<usize*>(storage) = 0; }
  static bool is_empty(const void* storage) { return *static_cast<const usize*>(storage) == 0; }
};
static_assert(sizeof(io::Result<void>) == sizeof(void*), "io::Result<void> is one word");
static_assert(sizeof(Option<io::Error>) == sizeof(void*));
}  // namespace ktl

namespace ktl::fmt {
// Display: tag 0 pads the message like any string; tag 1 is the boxed
// object's Display; tag 2 is the system's message followed by
// " (os error N)"; tag 3 the kind's description (unpadded).
template <>
struct KTL_API Display<io::Error> {
  static Result fmt(const io::Error& e, Formatter& f);
};
// Debug: Error { kind, message } / Custom { kind, error } /
// Os { code, kind, message } / Kind(kind).
template <>
struct KTL_API Debug<io::Error> {
  static Result fmt(const io::Error& e, Formatter& f);
};
template <>
struct KTL_API Debug<io::Repr> {
  static Result fmt(const io::Repr& r, Formatter& f);
};
template <>
struct Display<io::StringError> {
  static Result fmt(const io::StringError& e, Formatter& f) { return e.fmt_display(f); }
};
template <>
struct Debug<io::StringError> {
  static Result fmt(const io::StringError& e, Formatter& f) { return e.fmt_debug(f); }
};
}  // namespace ktl::fmt

// A static message error defined in place: the record is a constant of the
// enclosing function, no allocation happens.
//   return ktl::Err(KTL_CONST_IO_ERROR(ktl::io::ErrorKind::TimedOut, "connection timed out"));
#define KTL_CONST_IO_ERROR(KIND, MESSAGE)                                        \
  ([]() -> ::ktl::io::ConstError {                                               \
    static constexpr ::ktl::io::SimpleMessage ktl_const_io_error_record_{KIND, MESSAGE}; \
    return ::ktl::io::ConstError(ktl_const_io_error_record_);                    \
  }())
