// A short tour of ktl: formatting, errors, text and numbers, locks and
// once cells, threads, sorting and the ordered map, a child process, and a
// caught panic. `make demo` runs it.
#include "ktl/ktl.hpp"

namespace {

struct Point {
  int x, y;
};

// constinit has both globals set up at compile time, so their use never depends on the order of
// static initialisation.
constinit ktl::sync::Mutex<int> COUNTER{0};
constinit ktl::sync::OnceLock<ktl::String> GREETING;

}  // namespace

// Specialisations must be declared before run() first formats a Point, and outside the unnamed
// namespace, because they belong to ktl::fmt. Both {:?} and {:#?} come here; the builder deals
// with the layout.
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
  // 255 is ff in hexadecimal, 8 is 10 in octal and 5 is 101 in binary; # asks for the prefixed
  // form. {:08.3} rounds to three decimals and fills with zeros to eight columns: 0003.142.
  ktl::println("{:#x} {:#o} {:#b} {:+} {:08.3}", 255, 8, 5, 42, 3.14159);
  Point p{1, -2};
  ktl::println("{} is {:?}", p, p);
  ktl::println("pretty: {:#?}", p);
  ktl::Vec<int> v{1, 2, 3};
  ktl::println("vec {:?}, option {:?}", v, ktl::Some(ktl::str("x")));

  ktl::println("== errors");
  // The path must not exist, since err_ref is called without a check. The result is kept in a
  // variable so that it outlives e.
  auto opened = ktl::fs::File::open("/no/such/file");
  const ktl::io::Error& e = opened.err_ref();
  ktl::println("display: {}", e);
  ktl::println("debug:   {:?}", e);
  ktl::println("kind:    {:?}", e.kind());

  ktl::println("== text and numbers");
  ktl::str word = "héllo wörld";
  // Eleven characters but 13 bytes, as é and ö take two bytes each in UTF-8.
  ktl::println("{:?} has {} bytes, upper {}", word, word.len(), ktl::to_uppercase(word));
  ktl::println("1/3 = {}, 1e21 = {:?}, 1234.5 = {:e}", 1.0 / 3.0, 1e21, 1234.5);
  // -128 is the lowest i8 and parses; 256 is one above the highest u8, so the second result is an
  // error.
  ktl::println("parse \"-128\" as i8: {:?}, \"256\" as u8: {:?}", ktl::num::from_str<ktl::i8>("-128"),
               ktl::num::from_str<ktl::u8>("256"));

  ktl::println("== a lock and a once cell");
  // The guard is a temporary that dies at the end of the statement, which unlocks before the next
  // pass locks again. A guard kept in a variable outside the loop would block the second lock.
  for (int i = 0; i < 3; ++i) *COUNTER.lock().unwrap() += 1;
  const ktl::String& g = GREETING.get_or_init([] { return ktl::format("hello, {}", "world"); });
  ktl::println("counter = {}, greeting = {:?}", *COUNTER.lock().unwrap(), g);

  ktl::println("== text");
  for (ktl::str w : ktl::str("  split   these words ").split_whitespace()) ktl::print("[{}]", w);
  ktl::println(" {:?}", ktl::str("a-b-c").replace("-", "+"));

  ktl::println("== threads, sorting and the ordered map");
  // The handle is moved into join because joining uses it up.
  auto worker = ktl::thread::spawn([] { return 6 * 7; });
  ktl::println("worker gave {}", std::move(worker).join().unwrap());
  ktl::Vec<int> nums{5, 3, 9, 1};
  ktl::sort(nums);
  ktl::BTreeMap<ktl::String, int> ages;
  // Inserted out of order on purpose: the map lists "al" before "bo".
  ages.insert(ktl::String::from("bo"), 7);
  ages.insert(ktl::String::from("al"), 9);
  ktl::println("sorted {:?}, map {:?}", nums, ages);

  ktl::println("== a child process");
  ktl::process::Command echo("sh");
  // $WHO is expanded by the child's shell from the variable set with env, not by this program.
  echo.arg("-c").arg("echo from $WHO").env("WHO", "a child");
  auto out = echo.output();
  if (out.is_ok()) {
    const ktl::process::Output& o = out.ok_ref();
    // trim_end drops the newline that echo adds; output that isn't valid UTF-8 is shown as "?".
    ktl::println("{} said {:?}", o.status, ktl::str::from_utf8(o.stdout.as_slice()).unwrap_or("?").trim_end());
  }

  ktl::println("== a caught panic");
  ktl::set_hook([](const ktl::PanicHookInfo&) {});  // keep the tour's output quiet
  // v has three elements, so index 10 panics and the return is not reached. The unwinding stops at
  // catch_unwind, which hands back the payload as an error.
  auto caught = ktl::catch_unwind([&] {
    int x = v[10];  // out of bounds
    return x;
  });
  (void)ktl::take_hook();
  ktl::println("caught: {:?}", ktl::payload_as_str(caught.unwrap_err().as_ref()));
  return 0;
}

KTL_MAIN(run)
