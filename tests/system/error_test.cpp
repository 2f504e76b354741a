/*
 * Checks an I/O error type that fits in one 64-bit word, from the bits of that word up to its
 * printed text. The low bits tell four forms apart: an OS code, a bare kind, a pointer to a static
 * message and a pointer to a boxed error object. For each form the tests build a value, compare
 * the raw word, then query its kind, text, source and downcasts. MyError supplies the boxed
 * object, and its destructor feeds a shared counter that shows when ownership ends. Later tests
 * cover the one-word result type, failing sinks and the system's message text.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/sys/pal/unix/decode_error_kind.hpp"
#include "ktl/system/sys/pal/unix/os.hpp"

using ktl::io::Error;
using ktl::io::ErrorKind;

namespace {

std::string S(const ktl::String& s) { return std::string(s.as_str().sv()); }
template <class T>
std::string disp(const T& v) {
  return S(ktl::format("{}", v));
}
template <class T>
std::string dbg(const T& v) {
  return S(ktl::format("{:?}", v));
}
// Exposes the raw word so that tests can pin the exact encoding; a change to the tags or to the
// payload position shows up here first.
ktl::usize bits(const Error& e) { return e.repr().bits(); }

// A caller-defined error object that counts its destructions and has a source.
struct Inner final : ktl::error::Error {
  ktl::fmt::Result fmt_debug(ktl::fmt::Formatter& f) const override { return f.write_str("Inner"); }
  ktl::fmt::Result fmt_display(ktl::fmt::Formatter& f) const override { return f.write_str("inner"); }
};
// One global instance, so that a test can compare addresses and prove that source() returned this
// very object and not a copy.
Inner g_inner;
// Counts across the whole process. Any MyError that dies while holding a value adds to it, so a
// test that reads it must zero it or save a starting value first.
int g_drops = 0;
struct MyError final : ktl::error::Error {
  explicit MyError(int v) : value(v) {}
  // Moving marks the old object with -1, which the destructor skips. A value that passes through
  // several temporaries is therefore counted once, when its last holder dies. A MyError built with
  // -1 would never be counted.
  MyError(MyError&& o) noexcept : value(o.value) { o.value = -1; }
  ~MyError() override {
    if (value != -1) ++g_drops;  // only objects still holding a value
  }
  ktl::fmt::Result fmt_debug(ktl::fmt::Formatter& f) const override {
    return f.debug_struct_field1_finish("MyError", "value", value);
  }
  ktl::fmt::Result fmt_display(ktl::fmt::Formatter& f) const override {
    return ktl::write(f, "my error {}", value);
  }
  // Returns a reference to the global, so the result stays valid after this error is gone.
  ktl::Option<const ktl::error::Error&> source() const override {
    return ktl::Option<const ktl::error::Error&>(g_inner);
  }
  void provide(ktl::error::Request& r) const override {
    // Offers three answers told apart by type: an int by value, a str by reference and a long by
    // value. The reference points into this object, so it must not outlive it.
    r.provide_value<int>(value).provide_ref<ktl::str>(label).provide_value<long>(99L);
  }
  int value;
  ktl::str label = "seven";
};
struct OtherError final : ktl::error::Error {
  ktl::fmt::Result fmt_debug(ktl::fmt::Formatter& f) const override { return f.write_str("O"); }
  ktl::fmt::Result fmt_display(ktl::fmt::Formatter& f) const override { return f.write_str("o"); }
};

// Refuses every write, which lets a test see whether a formatter hands the sink's failure back to
// its caller.
struct FailingSink final : ktl::fmt::Write {
  ktl::fmt::Result write_str(ktl::str) override { return ktl::Err(ktl::fmt::Error{}); }
};

}  // namespace

TEST(ErrorKind, TextsOrderAndPlainWrite) {
  // Pins the number as well as the texts, because the number is stored in the upper half of an
  // error's word.
  struct Row {
    ErrorKind kind;
    int value;
    const char* name;
    const char* desc;
  } rows[] = {
      {ErrorKind::NotFound, 0, "NotFound", "entity not found"},
      {ErrorKind::AlreadyExists, 12, "AlreadyExists", "entity already exists"},
      {ErrorKind::ReadOnlyFilesystem, 17, "ReadOnlyFilesystem", "read-only filesystem or storage medium"},
      {ErrorKind::FilesystemLoop, 18, "FilesystemLoop",
       "filesystem loop or indirection limit (e.g. symlink loop)"},
      {ErrorKind::InvalidInput, 20, "InvalidInput", "invalid input parameter"},
      {ErrorKind::NotSeekable, 25, "NotSeekable", "seek on unseekable file"},
      {ErrorKind::Interrupted, 35, "Interrupted", "operation interrupted"},
      {ErrorKind::Other, 40, "Other", "other error"},
      {ErrorKind::Uncategorized, 41, "Uncategorized", "uncategorized error"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(static_cast<int>(r.kind), r.value);
    EXPECT_EQ(dbg(r.kind), r.name);
    EXPECT_EQ(disp(r.kind), r.desc);
    // Width and fill do not apply.
    EXPECT_EQ(S(ktl::format("{:*>70}", r.kind)), r.desc);
    // The debug name ignores the fill and width too: with 70 asked for, "NotFound" still comes out
    // as 8 characters.
    EXPECT_EQ(S(ktl::format("{:*>70?}", r.kind)), r.name);
  }
  // Kinds compare by declaration order, so moving an enumerator changes these results as well as
  // the stored numbers.
  EXPECT_LT(ErrorKind::NotFound, ErrorKind::PermissionDenied);
  EXPECT_LT(ErrorKind::Other, ErrorKind::Uncategorized);
  // Every kind has distinct, non-empty texts.
  for (int i = 0; i < 42; ++i)
    for (int j = i + 1; j < 42; ++j) {
      // The inner loop starts at i + 1, so each pair of the 42 kinds, 0 to 41, is compared once
      // and no kind is compared with itself. A new kind needs the bound raised.
      EXPECT_NE(ktl::io::name(ErrorKind(i)), ktl::io::name(ErrorKind(j)));
      EXPECT_NE(ktl::io::as_str(ErrorKind(i)), ktl::io::as_str(ErrorKind(j)));
    }
}

TEST(DecodeErrorKind, Table) {
  using ktl::sys::pal::unix::decode_error_kind;
  // The codes are literal Linux errno numbers, not macros, so the table would not fit a platform
  // that numbers them differently. Several codes may share one kind: 1 and 13 both give
  // PermissionDenied, 38 and 95 both give Unsupported.
  struct Row {
    int code;
    ErrorKind kind;
  } rows[] = {
      {1, ErrorKind::PermissionDenied},   {13, ErrorKind::PermissionDenied},
      {2, ErrorKind::NotFound},           {4, ErrorKind::Interrupted},
      {7, ErrorKind::ArgumentListTooLong}, {11, ErrorKind::WouldBlock},
      {12, ErrorKind::OutOfMemory},       {16, ErrorKind::ResourceBusy},
      {17, ErrorKind::AlreadyExists},     {18, ErrorKind::CrossesDevices},
      {20, ErrorKind::NotADirectory},     {21, ErrorKind::IsADirectory},
      {22, ErrorKind::InvalidInput},      {26, ErrorKind::ExecutableFileBusy},
      {27, ErrorKind::FileTooLarge},      {28, ErrorKind::StorageFull},
      {29, ErrorKind::NotSeekable},       {30, ErrorKind::ReadOnlyFilesystem},
      {31, ErrorKind::TooManyLinks},      {32, ErrorKind::BrokenPipe},
      {35, ErrorKind::Deadlock},          {36, ErrorKind::InvalidFilename},
      {38, ErrorKind::Unsupported},       {95, ErrorKind::Unsupported},
      {39, ErrorKind::DirectoryNotEmpty}, {40, ErrorKind::FilesystemLoop},
      {98, ErrorKind::AddrInUse},         {99, ErrorKind::AddrNotAvailable},
      {100, ErrorKind::NetworkDown},      {101, ErrorKind::NetworkUnreachable},
      {103, ErrorKind::ConnectionAborted}, {104, ErrorKind::ConnectionReset},
      {107, ErrorKind::NotConnected},     {110, ErrorKind::TimedOut},
      {111, ErrorKind::ConnectionRefused}, {113, ErrorKind::HostUnreachable},
      {115, ErrorKind::InProgress},       {116, ErrorKind::StaleNetworkFileHandle},
      {122, ErrorKind::QuotaExceeded},
      // Unmapped values.
      {0, ErrorKind::Uncategorized},      {-1, ErrorKind::Uncategorized},
      {123, ErrorKind::Uncategorized},    {3, ErrorKind::Uncategorized},
      {5, ErrorKind::Uncategorized},      {1 << 30, ErrorKind::Uncategorized},
  };
  // Streams the code into the message, since a failing row could not be told from the others by
  // its kind alone.
  for (const Row& r : rows) EXPECT_EQ(decode_error_kind(r.code), r.kind) << r.code;
  // No code maps to the kinds reserved for the library's own errors.
  for (int c = -200; c < 4200; ++c) {
    ErrorKind k = decode_error_kind(c);
    // These four kinds must stay out of the table, so that a caller who sees one knows it did not
    // come from decoding a system code. The sweep includes negative codes and many values with no
    // mapping.
    EXPECT_TRUE(k != ErrorKind::InvalidData && k != ErrorKind::WriteZero &&
                k != ErrorKind::UnexpectedEof && k != ErrorKind::Other)
        << c;
  }
}

TEST(IoError, OsErrorForms) {
  Error e = Error::from_raw_os_error(2);
  // The code sits in the upper 32 bits and the tag 2 in the lower ones. Code 2 gives
  // 0x0000000200000002, so the two equal halves mean different things.
  EXPECT_EQ(bits(e), (ktl::usize(2) << 32) | 2);
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  EXPECT_EQ(e.raw_os_error(), ktl::Some(2));
  // Compared once with the C library's own text and once with a literal. The literal holds for the
  // usual English messages, while the first check follows whatever strerror returns.
  EXPECT_EQ(disp(e), std::string(strerror(2)) + " (os error 2)");
  EXPECT_EQ(disp(e), "No such file or directory (os error 2)");
  EXPECT_EQ(dbg(e), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(S(ktl::format("{:#?}", e)),
            "Os {\n    code: 2,\n    kind: NotFound,\n    message: \"No such file or directory\",\n}");
  // Straight to the sink: no padding.
  EXPECT_EQ(S(ktl::format("{:>60}", e)), "No such file or directory (os error 2)");
  // An OS error has no boxed object, so there is nothing to borrow and no source to report.
  EXPECT_TRUE(e.get_ref().is_none());
  EXPECT_TRUE(e.source().is_none());

  Error neg = Error::from_raw_os_error(-5);
  // A negative code keeps its 32-bit two's complement pattern: -5 becomes 0xFFFFFFFB in the upper
  // half. The next check shows that the sign did not spill into the tag, and raw_os_error() must
  // bring the sign back.
  EXPECT_EQ(bits(neg) >> 32, 0xFFFF'FFFBu);
  EXPECT_EQ(bits(neg) & 0xFFFF'FFFFu, 2u);
  EXPECT_EQ(neg.raw_os_error(), ktl::Some(-5));
  EXPECT_EQ(neg.kind(), ErrorKind::Uncategorized);
  EXPECT_EQ(disp(neg), std::string(strerror(-5)) + " (os error -5)");

  // errno is set immediately before the call that reads it, because any library call placed in
  // between could overwrite it.
  errno = EACCES;
  Error last = Error::last_os_error();
  EXPECT_EQ(last.raw_os_error(), ktl::Some(EACCES));
  EXPECT_EQ(last.kind(), ErrorKind::PermissionDenied);
}

TEST(IoError, SimpleKindForms) {
  // A bare kind converts implicitly, so code that returns an Error can return the kind directly.
  Error e = ErrorKind::Other;
  // Same layout as an OS error but with tag 3: Other is 40, so the upper half holds 40. The tag
  // alone separates it from OS code 40.
  EXPECT_EQ(bits(e), (ktl::usize(40) << 32) | 3);
  EXPECT_EQ(disp(e), "other error");
  EXPECT_EQ(dbg(e), "Kind(Other)");
  EXPECT_EQ(S(ktl::format("{:#?}", e)), "Kind(\n    Other,\n)");
  EXPECT_TRUE(e.raw_os_error().is_none());
  EXPECT_EQ(e.kind(), ErrorKind::Other);
  EXPECT_EQ(S(ktl::format("{:>50}", e)), "other error");  // not padded

  // An allocation failure turns into a bare kind, so reporting it stores no pointer to a message
  // or object. The upper half holds 38, the number of OutOfMemory.
  ktl::collections::TryReserveError tre = ktl::collections::TryReserveError::capacity_overflow();
  Error oom = tre;
  EXPECT_EQ(bits(oom), (ktl::usize(38) << 32) | 3);
  EXPECT_EQ(oom.kind(), ErrorKind::OutOfMemory);
}

TEST(IoError, StaticMessageForms) {
  struct Row {
    ktl::io::ConstError c;
    ErrorKind kind;
    const char* msg;
  } rows[] = {
      {Error::INVALID_UTF8, ErrorKind::InvalidData, "stream did not contain valid UTF-8"},
      {Error::READ_EXACT_EOF, ErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {Error::WRITE_ALL_EOF, ErrorKind::WriteZero, "failed to write whole buffer"},
      {Error::ZERO_TIMEOUT, ErrorKind::InvalidInput, "cannot set a 0 duration timeout"},
      {Error::UNKNOWN_THREAD_COUNT, ErrorKind::NotFound,
       "the number of hardware threads is not known for the target platform"},
  };
  for (const Row& r : rows) {
    Error e = r.c;
    // The static form has tag 0, which works only because the message records are aligned to at
    // least 8 bytes.
    EXPECT_EQ(bits(e) & 7, 0u);
    // The word is the plain address of the record. Nothing is copied into the error, so the record
    // has to outlive every Error made from it.
    EXPECT_EQ(bits(e), reinterpret_cast<ktl::usize>(&r.c.record()));
    EXPECT_EQ(e.kind(), r.kind);
    EXPECT_EQ(disp(e), r.msg);
    EXPECT_EQ(dbg(e), std::string("Error { kind: ") + dbg(r.kind) + ", message: \"" + r.msg + "\" }");
    EXPECT_TRUE(e.raw_os_error().is_none());
    EXPECT_TRUE(e.get_ref().is_none());
  }
  // The formatter's width, fill, alignment and precision apply.
  Error eof = Error::READ_EXACT_EOF;
  std::string padded = S(ktl::format("{:>50}", eof));
  // The message has 27 characters, so a width of 50 leaves 23 spaces on the left.
  EXPECT_EQ(padded, std::string(50 - 27, ' ') + "failed to fill whole buffer");
  // Precision is applied before padding: the text is cut to the 6 characters of "failed", and the
  // remaining 25 are split into 12 on the left and 13 on the right.
  EXPECT_EQ(S(ktl::format("{:-^31.6}", eof)), "------------failed-------------");

  // Defined in place, at compile time.
  Error nul = KTL_CONST_IO_ERROR(ErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
  EXPECT_EQ(dbg(nul), "Error { kind: InvalidInput, message: \"file name contained an unexpected NUL byte\" }");
  // Static storage gives the record an address usable in a constant expression, and keeps that
  // address valid for as long as an error carries it.
  static constexpr ktl::io::SimpleMessage REC{ErrorKind::TimedOut, "connection timed out"};
  constexpr ktl::io::ConstError C = Error::from_static_message(REC);
  Error t = C;
  EXPECT_EQ(t.kind(), ErrorKind::TimedOut);
  EXPECT_EQ(disp(t), "connection timed out");
}

TEST(IoError, CustomTextForms) {
  Error e(ErrorKind::InvalidInput, "x");
  // The boxed form is a pointer with tag 1 added, so the tag has to be removed before the record
  // can be reached.
  EXPECT_EQ(bits(e) & 3, 1u);
  EXPECT_EQ(bits(e) & 4, 0u);  // record aligned to 8
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(disp(e), "x");
  EXPECT_EQ(dbg(e), "Custom { kind: InvalidInput, error: \"x\" }");
  EXPECT_TRUE(e.source().is_none());
  EXPECT_TRUE(e.cause().is_none());
  EXPECT_TRUE(e.raw_os_error().is_none());
  // The boxed text is displayed with the same formatter: padding applies.
  EXPECT_EQ(S(ktl::format("{:>4}", e)), "   x");
  ASSERT_TRUE(e.get_ref().is_some());
  EXPECT_EQ(e.get_ref().unwrap().description().sv(), "description() is deprecated; use Display");
  // Plain text is boxed as a StringError, so it can be reached by downcast like any other error
  // object.
  const ktl::io::StringError* se = e.get_ref().unwrap().downcast_ref<ktl::io::StringError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->text().as_str().sv(), "x");

  Error o = Error::other(ktl::String::from("tab\there \"q\""));
  EXPECT_EQ(o.kind(), ErrorKind::Other);
  EXPECT_EQ(disp(o), "tab\there \"q\"");
  // Display above prints the text as it is, while Debug escapes it: the tab becomes a backslash
  // and a t, and each quote gains a backslash.
  EXPECT_EQ(dbg(o), "Custom { kind: Other, error: \"tab\\there \\\"q\\\"\" }");
  EXPECT_EQ(S(ktl::format("{:#?}", o)),
            "Custom {\n    kind: Other,\n    error: \"tab\\there \\\"q\\\"\",\n}");
}

TEST(IoError, CustomObjectKindSourceDowncast) {
  // Zeroed because other tests destroy MyError objects too and the counter is shared.
  g_drops = 0;
  {
    // The kind is the constructor's, whatever the boxed object is.
    Error e(ErrorKind::TimedOut, MyError(7));
    EXPECT_EQ(e.kind(), ErrorKind::TimedOut);
    EXPECT_EQ(disp(e), "my error 7");
    EXPECT_EQ(dbg(e), "Custom { kind: TimedOut, error: MyError { value: 7 } }");
    // source/cause forward to the boxed object's, not the object itself.
    ASSERT_TRUE(e.source().is_some());
    // Compares addresses, so this passes only if the source is MyError's own source and not the
    // boxed MyError.
    EXPECT_EQ(&e.source().unwrap(), static_cast<const ktl::error::Error*>(&g_inner));
    EXPECT_TRUE(e.cause().is_none());
    ASSERT_TRUE(e.get_mut().is_some());
    // Changes the boxed object in place. The 8 is looked for again after two downcasts, which
    // proves that the same object travelled through both.
    e.get_mut().unwrap().downcast_mut<MyError>()->value = 8;

    // A wrong type gives the same error back.
    const ktl::error::Error* before = &e.get_ref().unwrap();
    // downcast consumes the error, so a failed attempt has to return it; otherwise the caller
    // would lose the error by asking for the wrong type.
    auto wrong = std::move(e).downcast<OtherError>();
    ASSERT_TRUE(wrong.is_err());
    Error back = std::move(wrong).unwrap_err_unchecked();
    // The address is unchanged, so the box was passed along and the object inside was neither
    // copied nor moved.
    EXPECT_EQ(&back.get_ref().unwrap(), before);
    EXPECT_EQ(back.kind(), ErrorKind::TimedOut);
    EXPECT_EQ(g_drops, 0);

    auto right = std::move(back).downcast<MyError>();
    ASSERT_TRUE(right.is_ok());
    // The object was moved out of its box, which left -1 behind, so freeing the box added nothing
    // to the counter.
    EXPECT_EQ(g_drops, 0);  // moved out, not destroyed
    MyError v = std::move(right).unwrap_unchecked();
    EXPECT_EQ(v.value, 8);
  }
  // v was the last holder of the value. The emptied objects it was moved from also died in this
  // block but do not count.
  EXPECT_EQ(g_drops, 1);
  {
    Error e = Error::other(ktl::make_box<MyError>(3));
    EXPECT_EQ(e.kind(), ErrorKind::Other);
    int drops = g_drops;
    // into_inner hands the box itself to the caller, so the object stays alive until inner goes
    // out of scope.
    ktl::Option<ktl::Box<ktl::error::Error>> inner = std::move(e).into_inner();
    ASSERT_TRUE(inner.is_some());
    EXPECT_EQ(g_drops, drops);
    EXPECT_EQ(inner.unwrap()->downcast_ref<MyError>()->value, 3);
    EXPECT_TRUE(Error::from_raw_os_error(2).into_inner().is_none());
    EXPECT_TRUE(Error(ErrorKind::Other).into_inner().is_none());
    // A form without a boxed object fails the downcast for any type, and the OS code comes back
    // intact.
    auto not_custom = Error::from_raw_os_error(9).downcast<MyError>();
    ASSERT_TRUE(not_custom.is_err());
    EXPECT_EQ(not_custom.err_ref().raw_os_error(), ktl::Some(9));
  }
  {
    // Dropping a custom error destroys its object once.
    int drops = g_drops;
    { Error e(ErrorKind::Other, ktl::make_box<MyError>(1)); }
    // Measured against the saved value, because the blocks above have already counted their own
    // objects.
    EXPECT_EQ(g_drops, drops + 1);
  }
}

TEST(ErrorInterface, DefaultsAndProvide) {
  MyError m(5);
  const ktl::error::Error& e = m;
  // The request carries the wanted type through provide(), and the offer with exactly that type
  // answers it: int gets 5 and long gets 99, with no conversion between them.
  EXPECT_EQ(ktl::error::request_value<int>(e), ktl::Some(5));
  EXPECT_EQ(ktl::error::request_value<long>(e), ktl::Some(99L));
  // A value request is not answered by a reference offer and vice versa.
  EXPECT_TRUE(ktl::error::request_value<ktl::str>(e).is_none());
  EXPECT_TRUE(ktl::error::request_ref<int>(e).is_none());
  ktl::Option<const ktl::str&> label = ktl::error::request_ref<ktl::str>(e);
  ASSERT_TRUE(label.is_some());
  // A reference request yields the member itself, not a copy, so the result is valid only while m
  // lives.
  EXPECT_EQ(&label.unwrap(), &m.label);
  // Defaults of the interface.
  OtherError o;
  const ktl::error::Error& oe = o;
  EXPECT_TRUE(oe.source().is_none());
  EXPECT_TRUE(oe.cause().is_none());
  EXPECT_EQ(oe.description().sv(), "description() is deprecated; use Display");
  EXPECT_TRUE(ktl::error::request_value<int>(oe).is_none());
  // The checks go through base references, so they depend on the type of the object and not on the
  // type of the reference.
  EXPECT_TRUE(oe.is<OtherError>() && !oe.is<MyError>() && e.is<MyError>());
  EXPECT_NE(oe.type_id(), e.type_id());
  EXPECT_EQ(e.type_id(), ktl::error::type_id_of<MyError>());
  EXPECT_EQ(dbg(e), "MyError { value: 5 }");
  EXPECT_EQ(disp(e), "my error 5");
  g_drops = 0;
}

TEST(IoError, NestedIoError) {
  // The inner error is wrapped in an IoErrorObject, which is the type to name when downcasting to
  // get it back.
  Error outer(ErrorKind::Other, Error::from_raw_os_error(2));
  EXPECT_EQ(outer.kind(), ErrorKind::Other);  // the outer kind, not NotFound
  // The outer error does not look through to the inner code, so a caller who needs the 2 must
  // unwrap it first.
  EXPECT_TRUE(outer.raw_os_error().is_none());
  EXPECT_EQ(disp(outer), "No such file or directory (os error 2)");
  EXPECT_EQ(dbg(outer),
            "Custom { kind: Other, error: Os { code: 2, kind: NotFound, message: \"No such file or "
            "directory\" } }");
  // The inner error is boxed, not its source.
  EXPECT_TRUE(outer.source().is_none());
  auto inner = std::move(outer).downcast<ktl::io::IoErrorObject>();
  ASSERT_TRUE(inner.is_ok());
  Error back = std::move(inner).unwrap_unchecked().into_inner();
  EXPECT_EQ(back.raw_os_error(), ktl::Some(2));
  // A caller's error can offer an io::Error as its source.
  ktl::io::IoErrorObject obj(Error(ErrorKind::TimedOut, MyError(1)));
  // The question passes from the wrapper to the io error, then to the boxed MyError, and ends at
  // g_inner.
  ASSERT_TRUE(obj.source().is_some());
  EXPECT_EQ(&obj.source().unwrap(), static_cast<const ktl::error::Error*>(&g_inner));
  g_drops = 0;
}

TEST(IoError, InterruptedQuery) {
  // An OS code, a bare kind and a boxed error with that kind must all answer alike, since retry
  // loops ask this whatever form the error has.
  EXPECT_TRUE(Error::from_raw_os_error(EINTR).is_interrupted());
  EXPECT_FALSE(Error::from_raw_os_error(ENOENT).is_interrupted());
  EXPECT_TRUE(Error(ErrorKind::Interrupted).is_interrupted());
  EXPECT_TRUE(Error(ErrorKind::Interrupted, "i").is_interrupted());
  EXPECT_FALSE(Error(Error::READ_EXACT_EOF).is_interrupted());
}

TEST(IoError, OneWordResult) {
  static_assert(sizeof(ktl::io::Result<void>) == 8);
  static_assert(sizeof(Error) == 8);
  ktl::io::Result<void> ok = ktl::Ok();
  ktl::usize word;
  std::memcpy(&word, &ok, sizeof word);
  // Success is the all-zero word, so no separate flag is needed and the result stays at 8 bytes.
  EXPECT_EQ(word, 0u);
  EXPECT_TRUE(ok.is_ok());
  // No error form is ever the success word, including code 0 and kind 0.
  ktl::io::Result<void> errs[] = {ktl::Err(Error::from_raw_os_error(0)),
                                  ktl::Err(Error(ErrorKind::NotFound)),
                                  ktl::Err(Error(Error::READ_EXACT_EOF)),
                                  ktl::Err(Error(ErrorKind::NotFound, "x"))};
  // OS code 0 is stored as the word 2 and kind 0 as the word 3, so their tags keep them from zero.
  // The static form is a non-null address and the boxed form has tag 1.
  for (auto& r : errs) {
    EXPECT_TRUE(r.is_err());
    std::memcpy(&word, &r, sizeof word);
    EXPECT_NE(word, 0u);
  }
  EXPECT_EQ(errs[0].err_ref().raw_os_error(), ktl::Some(0));
  EXPECT_EQ(errs[1].err_ref().kind(), ErrorKind::NotFound);
  EXPECT_EQ(dbg(ok), "Ok(())");
  EXPECT_EQ(dbg(errs[1]), "Err(Kind(NotFound))");
}

TEST(IoError, SinkFailurePassesThrough) {
  FailingSink sink;
  // One error of each form, since each has its own formatting path that must return the sink's
  // failure.
  Error forms[] = {Error::from_raw_os_error(2), Error(ErrorKind::Other), Error(Error::INVALID_UTF8),
                   Error(ErrorKind::Other, "x")};
  for (Error& e : forms) {
    EXPECT_TRUE(ktl::write(sink, "{}", e).is_err());
    EXPECT_TRUE(ktl::write(sink, "{:?}", e).is_err());
  }
}

TEST(IoError, ErrorStringAndLossy) {
  using ktl::sys::pal::unix::os::error_string;
  using ktl::sys::pal::unix::os::detail::utf8_lossy;
  EXPECT_EQ(S(error_string(2)), strerror(2));
  // A code unknown to the system still gets the C library's fallback text instead of an empty
  // string.
  EXPECT_EQ(S(error_string(99999)), strerror(99999));
  // Takes an explicit length, so input may stop in the middle of a sequence.
  auto lossy = [](const char* s, size_t n) {
    return S(utf8_lossy(reinterpret_cast<const ktl::u8*>(s), n));
  };
  EXPECT_EQ(lossy("abc", 3), "abc");
  EXPECT_EQ(lossy("h\xC3\xA9!", 4), "h\xC3\xA9!");
  // The literal is split because a hex escape would otherwise take the following b as one more
  // digit.
  EXPECT_EQ(lossy("a\xFF" "b", 3), "a\xEF\xBF\xBD" "b");
  // A truncated 3-byte sequence is one replacement; a bad continuation
  // starts over at that byte.
  EXPECT_EQ(lossy("\xE2\x82", 2), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy("\xE2\x82" "A", 3), "\xEF\xBF\xBD" "A");
  // Surrogates and overlongs: every byte is its own maximal subpart.
  EXPECT_EQ(lossy("\xED\xA0\x80", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy("\xC0\xAF", 2), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy("\xF0\x9F\x98\x80", 4), "\xF0\x9F\x98\x80");
  // F4 90 would lie above U+10FFFF, so all four bytes fail one by one, while the valid four-byte
  // sequence above passes through unchanged.
  EXPECT_EQ(lossy("\xF4\x90\x80\x80", 4),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}
