// Panics raised inside the library's public inline code, one case per run
// (argv[1] names it). A hook compares the reported location with the line of
// the call in this file (AT records it on the same line, just before the
// call) and prints "panicked at the call site: <message>", or where it was
// reported instead.
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ktl/ktl.hpp"

namespace {

unsigned g_line = 0;
#define AT (g_line = __LINE__)

// A Display that always fails.
struct Failing {};

}  // namespace

template <>
struct ktl::fmt::Display<Failing> {
  static ktl::fmt::Result fmt(const Failing&, ktl::fmt::Formatter&) { return ktl::Err(ktl::fmt::Error{}); }
};

namespace {

KTL_THREAD_LOCAL(LATER, ktl::RefCell<ktl::String>, {});
// Destroyed after LATER (destruction runs newest first): its destructor
// reaches what is already gone.
struct Reaches {
  bool armed = false;
  ~Reaches() {
    if (armed) AT, LATER.with([](const ktl::RefCell<ktl::String>&) {});
  }
};
KTL_THREAD_LOCAL(TEXT, ktl::RefCell<ktl::String>, {});
KTL_THREAD_LOCAL(EARLIER, ktl::RefCell<Reaches>, {});

// A key created after the library's own runs its destructor after the
// thread's handle was released.
void after_release(void* what) {
  if (what == reinterpret_cast<void*>(1)) AT, ktl::thread::park();
  if (what == reinterpret_cast<void*>(2)) AT, (void)ktl::thread::current();
  if (what == reinterpret_cast<void*>(3)) AT, ktl::thread::park_timeout_ms(1);
}
void at_thread_exit(int what) {
  auto t = ktl::thread::spawn([what] {
    if (what == 0) {
      EARLIER.with_borrow_mut([](Reaches& r) { r.armed = true; });
      LATER.with([](const ktl::RefCell<ktl::String>&) {});
      return;
    }
    // The library's key is not 0 (it gives 0 back): take 0 first, so that
    // ours is numbered, and so destroyed, after the library's.
    pthread_key_t zero, key;
    pthread_key_create(&zero, nullptr);
    pthread_key_create(&key, &after_release);
    pthread_setspecific(key, reinterpret_cast<void*>(static_cast<ktl::usize>(what)));
  });
  (void)std::move(t).join();
}

// Standard output or error on /dev/full: every write fails with ENOSPC.
void to_full(int fd) {
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ::dup2(full, fd);
}

using Bound = ktl::collections::Bound<int>;
using ktl::time::Duration;

struct Case {
  const char* name;
  void (*run)();
};

const Case CASES[] = {
    {"option-unwrap", [] { AT, (void)ktl::Option<int>(ktl::None).unwrap(); }},
    {"option-expect", [] { AT, (void)ktl::Option<int>(ktl::None).expect("wanted"); }},
    {"result-unwrap", [] { AT, (void)ktl::Result<int, int>(ktl::Err(7)).unwrap(); }},
    {"result-unwrap-err", [] { AT, (void)ktl::Result<int, int>(ktl::Ok(7)).unwrap_err(); }},
    {"slice-index", [] { static const int a[3] = {1, 2, 3}; AT, (void)ktl::Slice<const int>(a, 3)[5]; }},
    {"slice-range", [] { static const int a[3] = {1, 2, 3}; AT, (void)ktl::Slice<const int>(a, 3).slice(2, 1); }},
    {"vec-index", [] { ktl::Vec<int> v; v.push(1); AT, (void)v[3]; }},
    {"vec-remove", [] { ktl::Vec<int> v; AT, (void)v.remove(0); }},
    {"str-slice", [] { AT, (void)ktl::str("h\xc3\xa9").slice(0, 2); }},
    {"string-truncate", [] { ktl::String s = ktl::String::from("h\xc3\xa9"); AT, s.truncate(2); }},
    {"refcell", [] { ktl::RefCell<int> c(1); auto b = c.borrow(); AT, (void)c.borrow_mut(); }},
    {"btree-range", [] { ktl::BTreeMap<int, int> m; int lo = 5, hi = 1; AT, (void)m.range(Bound::included(lo), Bound::included(hi)); }},
    {"duration-new", [] { AT, (void)Duration(~ktl::u64(0), 2000000000u); }},
    {"strict-add", [] { AT, (void)ktl::num::strict_add<ktl::u8>(200, 100); }},
    {"tls-after-destruction", [] { at_thread_exit(0); }},
    {"park-after-release", [] { at_thread_exit(1); }},
    {"current-after-release", [] { at_thread_exit(2); }},
    {"park-timeout-after-release", [] { at_thread_exit(3); }},
    {"vars-loop", [] { ::setenv("KTL_NOT_UTF8", "\xff", 1); AT; for (auto kv : ktl::env::vars()) (void)kv; }},
    {"args-loop", [] { AT; for (auto a : ktl::env::args()) (void)a; }},
    {"args-next", [] { auto a = ktl::env::args(); AT, (void)a.next(), (void)a.next(), (void)a.next(); }},
    {"set-var", [] { AT, ktl::env::set_var("A=B", "x"); }},
    {"remove-var", [] { AT, ktl::env::remove_var(""); }},
    {"println-full", [] { to_full(1); AT, ktl::println("lost {}", 1); }},
    {"print-full", [] { to_full(1); AT, ktl::print("lost\n"); }},
    {"eprintln-full", [] { to_full(2); AT, ktl::eprintln("lost"); }},
    {"eprint-full", [] { to_full(2); AT, ktl::eprint("lost {}\n", 2); }},
    {"format-failing", [] { AT, (void)ktl::format("{}", Failing{}); }},
    {"format-failing-two", [] { AT, (void)ktl::format("{} {}", 1, Failing{}); }},
    {"format-width-arg", [] { AT, (void)ktl::format("{:1$}", 1, ktl::usize(100000)); }},
    {"instant-add", [] { auto now = ktl::time::Instant::now(); AT, (void)(now + Duration::MAX); }},
    {"to-string-failing", [] { AT, (void)ktl::to_string(Failing{}); }},
    {"btree-range-mut", [] { ktl::BTreeMap<int, int> m; int k = 2; AT, (void)m.range_mut(Bound::excluded(k), Bound::excluded(k)); }},
    {"thread-name-nul", [] { ktl::String n = ktl::String::from(ktl::str::from_utf8_unchecked("a\0b", 3)); AT, (void)ktl::thread::Builder().name(std::move(n)).spawn([] {}); }},
    {"try-lock-error", [] { AT, (void)ktl::fs::TryLockError::would_block().io_error(); }},
    {"tls-borrow-mut", [] { AT, TEXT.with_borrow([](const ktl::String&) { TEXT.with_borrow_mut([](ktl::String&) {}); }); }},
    {"scope", [] { AT, ktl::thread::scope([](const ktl::thread::Scope& s) { s.spawn([] { ktl::panic("inner"); }); }); }},
    {"panic", [] { AT, ktl::panic("boom {}", 1); }},
};

}  // namespace

static int run() {
  alarm(20);
  if (ktl::rt::argc() < 2) return 2;
  const char* name = ktl::rt::argv()[1];
  // Written to a duplicate of stderr: the cases may close 1 and 2.
  static int out = ::dup(2);
  ktl::set_hook([](const ktl::PanicHookInfo& info) {
    ktl::str msg = info.payload_as_str().unwrap_or(ktl::str("<not text>"));
    const ktl::Location& loc = info.location();
    std::string line;
    if (std::string(loc.file_ptr()) == __FILE__ && loc.line() == g_line)
      line = "panicked at the call site: ";
    else if (std::string(loc.file_ptr()) == __FILE__)
      line = "panicked at line " + std::to_string(loc.line()) + ", not at the call site (" + std::to_string(g_line) + "): ";
    else
      line = "panicked in " + std::string(loc.file_ptr()) + ", not at the call site: ";
    line += std::string(msg.sv()) + "\n";
    (void)!::write(out, line.data(), line.size());
  });
  for (const Case& c : CASES)
    if (std::strcmp(c.name, name) == 0) {
      c.run();
      return 0;
    }
  return 2;
}
KTL_MAIN(run)
