// A short tour of ktl: formatting, errors, text and numbers, locks and
// once cells, and a caught panic. `make demo` runs it.
#include <fcntl.h>

#include "ktl/ktl.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"

namespace {

struct Point {
  int x, y;
};

// Opens a file read-only; a missing file gives an io::Error with code 2.
ktl::io::Result<int> open_file(ktl::str path) {
  return ktl::sys::pal::common::run_path_with_cstr(path.as_bytes(), [](const ktl::ffi::CStr& p) {
    return ktl::sys::pal::unix::cvt_r([&] { return ::open(p.as_ptr(), O_RDONLY | O_CLOEXEC); });
  });
}

constinit ktl::sync::Mutex<int> COUNTER{0};
constinit ktl::sync::OnceLock<ktl::String> GREETING;

}  // namespace

template <>
struct ktl::fmt::Debug<Point> {
  static ktl::fmt::Result fmt(const Point& p, ktl::fmt::Formatter& f) {
    return f.debug_struct("Point").field("x", p.x).field("y", p.y).finish();
  }
};
template <>
struct ktl::fmt::Display<Point> {
  static ktl::fmt::Result fmt(const Point& p, ktl::fmt::Formatter& f) {
    return ktl::write(f, "({}, {})", p.x, p.y);
  }
};

static int run() {
  ktl::println("== formatting");
  ktl::println("[{:>8}] [{:<8}] [{:^8}] [{:*^9}]", "right", "left", "mid", 42);
  ktl::println("{:#x} {:#o} {:#b} {:+} {:08.3}", 255, 8, 5, 42, 3.14159);
  Point p{1, -2};
  ktl::println("{} is {:?}", p, p);
  ktl::println("pretty: {:#?}", p);
  ktl::Vec<int> v{1, 2, 3};
  ktl::println("vec {:?}, option {:?}", v, ktl::Some(ktl::str("x")));

  ktl::println("== errors");
  auto opened = open_file("/no/such/file");
  const ktl::io::Error& e = opened.err_ref();
  ktl::println("display: {}", e);
  ktl::println("debug:   {:?}", e);
  ktl::println("kind:    {:?}", e.kind());

  ktl::println("== text and numbers");
  ktl::str word = "héllo wörld";
  ktl::println("{:?} has {} bytes, upper {}", word, word.len(), ktl::to_uppercase(word));
  ktl::println("1/3 = {}, 1e21 = {:?}, 1234.5 = {:e}", 1.0 / 3.0, 1e21, 1234.5);
  ktl::println("parse \"-128\" as i8: {:?}, \"256\" as u8: {:?}", ktl::num::from_str<ktl::i8>("-128"),
               ktl::num::from_str<ktl::u8>("256"));

  ktl::println("== a lock and a once cell");
  for (int i = 0; i < 3; ++i) *COUNTER.lock().unwrap() += 1;
  const ktl::String& g = GREETING.get_or_init([] { return ktl::format("hello, {}", "world"); });
  ktl::println("counter = {}, greeting = {:?}", *COUNTER.lock().unwrap(), g);

  ktl::println("== a caught panic");
  ktl::set_hook([](const ktl::PanicHookInfo&) {});  // keep the tour's output quiet
  auto caught = ktl::catch_unwind([&] {
    int x = v[10];  // out of bounds
    return x;
  });
  (void)ktl::take_hook();
  ktl::println("caught: {:?}", ktl::payload_as_str(caught.unwrap_err().as_ref()));
  return 0;
}

KTL_MAIN(run)
