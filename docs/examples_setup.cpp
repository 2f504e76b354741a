// Names the header examples use without declaring them: a file to read, a
// reader, a peer to connect to. `//== <header> global` lines go to namespace
// scope, `//== <header> setup` lines run before the example.
// `//== * global` applies to every header example.

//== * global
using ktl::u8;
using ktl::u16;
using ktl::u32;
using ktl::u64;
using ktl::usize;
using ktl::i32;
using ktl::i64;
// Stands for "do something with the value".
template <class... A>
void use(A&&...) {}
// Some input bytes, with a NUL inside.
inline const u8 bytes_storage[] = {'a', 0, 'b'};
inline const ktl::Slice<const u8> bytes(bytes_storage);

//== ktl/cpu_detect/feature.hpp global
void use_avx2() {}

//== ktl/system/panicking/fatal.hpp setup
const ktl::str pieces[] = {"an example message\n"};
ktl::fmt::Arguments args = ktl::fmt::Arguments::new_const(ktl::Slice<const ktl::str>(pieces));
bool broken = false;

//== ktl/foundation/char/convert.hpp setup
const u16 units_storage[] = {0xD834, 0xDD1E, 'a'};
ktl::Slice<const u16> units(units_storage);

//== ktl/foundation/ffi/c_str.hpp setup
const u8 buffer_storage[] = {'o', 'k', 0, 'x', 'x'};
ktl::Slice<const u8> buffer(buffer_storage);

//== ktl/foundation/fmt/builders.hpp global
struct Foo {
  int a;
  ktl::Vec<int> b;
};

//== ktl/foundation/fmt/format_string.hpp setup
ktl::String sink;
ktl::str name = "name";
int v = 7;

//== ktl/foundation/iter/next.hpp global
inline auto f = [](ktl::str s) { return s.len(); };
inline auto pred = [](ktl::str s) { return s == "y"; };

//== ktl/foundation/result.hpp global
using MyError = ktl::String;
ktl::Result<int, MyError> parse(ktl::str s) {
  auto n = ktl::num::from_str<int>(s);
  if (n.is_err()) return ktl::Err(ktl::format("{}", n.unwrap_err()));
  return ktl::Ok(n.unwrap());
}
ktl::io::Result<void> step_one() { return ktl::Ok(); }

//== ktl/foundation/slice/sort.hpp global
struct Rec {
  int key;
};

//== ktl/foundation/str/iter.hpp setup
ktl::str s = "héllo";

//== ktl/foundation/str/lossy.hpp setup
ktl::String out;
ktl::fmt::Formatter f(out);

//== ktl/foundation/str/pattern.hpp setup
ktl::str haystack = "a needle, é and abc";

//== ktl/foundation/str/validations.hpp setup
ktl::str s = "héllo";
const u8* bytes = s.begin();
usize len = s.len();

//== ktl/heap/alloc.hpp setup
using ktl::alloc::Layout;
using T = u64;

//== ktl/heap/box.hpp global
struct Shape {
  virtual ~Shape() = default;
};
struct Circle : Shape {
  explicit Circle(double radius) : r(radius) {}
  double r;
};

//== ktl/heap/box.hpp setup
auto circle_box = ktl::make_box<Circle>(1.0);

//== ktl/heap/collections/btree/map.hpp setup
using ktl::collections::Bound;

//== ktl/heap/string.hpp setup
ktl::Vec<u8> bytes = ktl::Vec<u8>::from_slice(ktl::str("text").as_bytes());
const u16 units_storage[] = {'h', 'i'};
ktl::Slice<const u16> units(units_storage);

//== ktl/heap/try_reserve_error.hpp setup
using ktl::collections::TryReserveError;
ktl::Vec<int> vec;
usize n = 16;

//== ktl/system/alloc.hpp global
void log_somewhere(usize) {}

//== ktl/system/backtrace.hpp setup
ktl::String out;

//== ktl/system/env.hpp setup
ktl::str path_value = "/bin:/usr/bin";
ktl::Vec<ktl::str> parts = {"/bin", "/usr/bin"};

//== ktl/system/io/adapters.hpp setup
ktl::Slice<const u8> a = bytes;
ktl::Slice<const u8> b = bytes;
ktl::io::SliceReader reader(bytes);

//== ktl/system/io/borrowed_buf.hpp setup
ktl::io::SliceReader reader(bytes);

//== ktl/system/io/buf_read.hpp setup
ktl::io::SliceReader reader(ktl::str("one\ntwo\n").as_bytes());

//== ktl/system/io/buffered/buf_reader.hpp setup
KTL_TRY(ktl::fs::write("in.txt", ktl::str("first line\n").as_bytes()));
ktl::fs::File file = KTL_TRY(ktl::fs::File::open("in.txt"));

//== ktl/system/io/buffered/buf_writer.hpp setup
ktl::fs::File file = KTL_TRY(ktl::fs::File::create("out.txt"));

//== ktl/system/io/buffered/line_writer.hpp setup
ktl::fs::File file = KTL_TRY(ktl::fs::File::create("log.txt"));
int id = 1;

//== ktl/system/io/copy.hpp setup
ktl::io::SliceReader in(bytes);
ktl::Vec<u8> copied;
ktl::io::VecWriter out(copied);

//== ktl/system/io/cursor.hpp setup
ktl::Slice<const u8> data = bytes;

//== ktl/system/io/error.hpp setup
auto nul_error = ktl::ffi::CString::create(bytes).unwrap_err();

//== ktl/system/io/error_kind.hpp setup
ktl::io::Error err = ktl::io::ErrorKind::NotFound;

//== ktl/system/io/print.hpp setup
ktl::str err = "disk full";

//== ktl/system/io/read.hpp setup
KTL_TRY(ktl::fs::write("in.txt", ktl::str("content").as_bytes()));
ktl::fs::File file = KTL_TRY(ktl::fs::File::open("in.txt"));

//== ktl/system/io/seek.hpp setup
KTL_TRY(ktl::fs::write("in.txt", ktl::str("content").as_bytes()));
ktl::fs::File file = KTL_TRY(ktl::fs::File::open("in.txt"));

//== ktl/system/io/stdio.hpp setup
int n = 3;
int a = 1;

//== ktl/system/io/write.hpp setup
ktl::Vec<u8> written;
ktl::io::VecWriter out(written);
int n = 3;

//== ktl/system/net/iter.hpp setup
auto listener = KTL_TRY(ktl::net::TcpListener::bind(ktl::net::SocketAddr::from_str("127.0.0.1:0").unwrap()));
auto client = KTL_TRY(ktl::net::TcpStream::connect(KTL_TRY(listener.local_addr())));
// After the one waiting connection, accept fails with WouldBlock.
KTL_TRY(listener.set_nonblocking(true));

//== ktl/system/net/stream_ref.hpp setup
auto [stream, peer] = KTL_TRY(ktl::os::unix::net::UnixStream::pair());

//== ktl/system/os/unix/net/ancillary.hpp setup
int file_fd = 0;
auto [stream, peer] = KTL_TRY(ktl::os::unix::net::UnixStream::pair());
ktl::io::IoSlice one(ktl::str("x").as_bytes());
ktl::Slice<const ktl::io::IoSlice> bufs(&one, 1);

//== ktl/system/panic.hpp global
int might_panic() { return 1; }

//== ktl/system/panicking.hpp global
void log(ktl::str) {}

//== ktl/system/sync/lazy_lock.hpp global
struct Table {
  int rows = 0;
};
Table build_table() { return Table{3}; }

//== ktl/system/sync/nonpoison/condvar.hpp setup
using ktl::time::Duration;
ktl::sync::nonpoison::Mutex<int> m(1);
ktl::sync::nonpoison::Condvar cv;

//== ktl/system/sync/once.hpp global
void setup() {}
void repair() {}

//== ktl/system/sync/once_lock.hpp global
struct Config {
  int level = 0;
};
Config load_config() { return Config{1}; }

//== ktl/system/sync/once_lock.hpp setup
Config other{2};

//== ktl/system/sync/poison.hpp setup
ktl::sync::Mutex<int> m(0);

//== ktl/system/sync/poison/condvar.hpp setup
using ktl::time::Duration;
ktl::sync::Mutex<int> m(1);
ktl::sync::Condvar cv;

//== ktl/system/thread/spawnhook.hpp global
void log_thread_start(u64) {}

//== ktl/system/time.hpp global
void work() {}

//== ktl/system/ffi/nul_error.hpp setup
ktl::Slice<const u8> bytes = ktl::str("no nul inside").as_bytes();

//== ktl/fs.hpp setup
KTL_TRY(ktl::fs::write("notes.txt", ktl::str("notes\n").as_bytes()));

//== ktl/system/fs.hpp setup
KTL_TRY(ktl::fs::write("notes.txt", ktl::str("notes\n").as_bytes()));

//== ktl/system/sync/barrier.hpp setup
auto other1 = ktl::thread::spawn([] { B.wait(); });
auto other2 = ktl::thread::spawn([] { B.wait(); });

//== ktl/system/os/unix/net/listener.hpp setup
// A client that connects once the example's listener is bound.
auto client = ktl::thread::spawn([] {
  for (int i = 0; i < 2000; i++) {
    if (ktl::os::unix::net::UnixStream::connect("app.sock").is_ok()) return;
    ktl::thread::sleep(ktl::time::Duration::from_millis(1));
  }
});

//== ktl/system/os/unix/net/stream.hpp setup
auto server = KTL_TRY(ktl::os::unix::net::UnixListener::bind("app.sock"));
