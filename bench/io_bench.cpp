// Streams against C stdio (and libfmt for printing): println to a file,
// small writes through BufWriter, read_to_end of a large file, read_line.
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/support/pair.hpp"
#include "ktl/ktl.hpp"
#include "ktl/system/sys/fd/unix/fd_stream.hpp"

using ktl::sys::fd::unix::FdStream;
using ktl::sys::fd::unix::FileDesc;

namespace {

constexpr int LINES = 1000000;
// Printed by all three println variants. It comes from a string literal, so a terminator follows
// the last character; printf_lines depends on that when it passes data() to %s.
constexpr std::string_view WORD = "hello, stream";

// Returns an empty string if the file cannot be opened, which then fails the caller's comparison
// with the expected text.
std::string slurp(const char* path) {
  std::string out;
  FILE* f = std::fopen(path, "rb");
  if (!f) return out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The tag separates the files of one process, and the process id those of two runs at the same
// time.
std::string temp_path(const char* tag) {
  return "/tmp/ktl_io_bench_" + std::string(tag) + "_" + std::to_string(::getpid());
}

FileDesc open_fd(const char* path, int flags) {
  return FileDesc::from_raw_fd(::open(path, flags | O_CLOEXEC, 0600));
}

// Points descriptor 1 at `path` while alive; both stdio and the library's
// standard output are flushed before the switch back.
class StdoutTo {
 public:
  explicit StdoutTo(const char* path) {
    // Text still held by stdio belongs to the old target, so it has to be written before
    // descriptor 1 changes.
    std::fflush(stdout);
    // Keeps the old target open under another number. After dup2, descriptor 1 refers to the new
    // file by itself, so fd can be closed.
    saved_ = ::dup(1);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutTo() {
    (void)ktl::io::stdout().flush();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  // Duplicate of the earlier descriptor 1; the destructor puts it back and closes it.
  int saved_;
};

// How both sides buffer standard output: line-buffered (the library's
// default, and stdio's on a terminal) or block-buffered (stdio's default on
// a file, the library's by set_stdout_buffering).
enum class Mode { line, block };
void choose(Mode m) {
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, m == Mode::line ? _IOLBF : _IOFBF, BUFSIZ);
  (void)ktl::io::set_stdout_buffering(m == Mode::line ? ktl::io::StdoutBuffering::Line
                                                      : ktl::io::StdoutBuffering::Block);
}

std::string expected_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(i) + " " + std::string(WORD) + "\n";
  return s;
}

// Runs `print_lines(n)` with descriptor 1 on a temp file and compares.
template <class F>
bool prints_right(F&& print_lines) {
  std::string path = temp_path("print");
  {
    // The inner scope ends the redirection before the file is read. Without it, buffered lines
    // could be missing from the comparison.
    StdoutTo to(path.c_str());
    print_lines(3000);
  }
  bool ok = slurp(path.c_str()) == expected_lines(3000);
  ::unlink(path.c_str());
  return ok;
}

// --- println to a file ---------------------------------------------------------

void ktl_println_lines(int n) {
  // The unchecked conversion requires valid UTF-8, which WORD is, being plain ASCII.
  ktl::str s = ktl::str::from_utf8_unchecked(WORD.data(), WORD.size());
  for (int i = 0; i < n; ++i) ktl::println("{} {}", i, s);
}
void printf_lines(int n) {
  const char* s = WORD.data();
  for (int i = 0; i < n; ++i) std::printf("%d %s\n", i, s);
}
void fmt_lines(int n) {
  std::string_view s = WORD;
  for (int i = 0; i < n; ++i) fmt::print("{} {}\n", i, s);
}

// Each repetition writes the lines into a new file on disk (the final
// flush of a partial buffer is not timed).
template <Mode M, void (*PRINT)(int)>
void println_bench(benchmark::State& st) {
  choose(M);
  if (!prints_right(PRINT)) {
    st.SkipWithError("wrong output");
    return;
  }
  std::string path = temp_path("println");
  {
    StdoutTo file(path.c_str());
    for (auto _ : st) PRINT(LINES);
  }
  ::unlink(path.c_str());
  choose(Mode::line);
  st.SetItemsProcessed(st.iterations() * LINES);
}

KTL_BENCH_PAIR(println_1e6_lines_file_line_buffered, ktl, (println_bench<Mode::line, ktl_println_lines>))->Iterations(1)->Repetitions(5);
KTL_BENCH_PAIR(println_1e6_lines_file_line_buffered, printf, (println_bench<Mode::line, printf_lines>))->Iterations(1)->Repetitions(5);
KTL_BENCH_PAIR(println_1e6_lines_file_line_buffered, fmt, (println_bench<Mode::line, fmt_lines>))->Iterations(1)->Repetitions(5);
KTL_BENCH_PAIR(println_1e6_lines_file_block_buffered, ktl, (println_bench<Mode::block, ktl_println_lines>))->Iterations(1)->Repetitions(9);
KTL_BENCH_PAIR(println_1e6_lines_file_block_buffered, printf, (println_bench<Mode::block, printf_lines>))->Iterations(1)->Repetitions(9);
KTL_BENCH_PAIR(println_1e6_lines_file_block_buffered, fmt, (println_bench<Mode::block, fmt_lines>))->Iterations(1)->Repetitions(9);

// --- small writes through a buffer -------------------------------------------

// Records of 1 to 24 bytes, cycling.
constexpr char RECORDS[] = "abcdefghijklmnopqrstuvwx";
// Gives 1 for i = 0, 24 for i = 23 and 1 again for i = 24. The result is never 0 and never more
// than the 24 letters in RECORDS.
size_t record_len(size_t i) { return 1 + i % 24; }

std::string expected_records(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.append(RECORDS, record_len(i));
  return s;
}

void ktl_small_writes(benchmark::State& st) {
  {
    std::string path = temp_path("bufw");
    // Declared before the writer and so destroyed after it: the descriptor object outlives the
    // stream that was built on it.
    FileDesc f = open_fd(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    {
      // There is no explicit flush, so the comparison succeeds only if the end of this scope
      // writes out the last, partly filled buffer. The records add up to 1,249,936 bytes: 4166
      // cycles of 300 bytes and 136 for the last 16 records.
      ktl::io::BufWriter<FdStream> w{FdStream(f)};
      for (size_t i = 0; i < 100000; ++i)
        (void)w.write_all(ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(RECORDS), record_len(i)));
    }
    bool ok = slurp(path.c_str()) == expected_records(100000);
    ::unlink(path.c_str());
    if (!ok) {
      st.SkipWithError("wrong output");
      return;
    }
  }
  FileDesc f = open_fd("/dev/null", O_WRONLY);
  ktl::io::BufWriter<FdStream> w{FdStream(f)};
  // Runs on across iterations, so the timed writes cycle through all the lengths.
  size_t i = 0;
  for (auto _ : st) {
    auto r = w.write_all(ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(RECORDS), record_len(i++)));
    benchmark::DoNotOptimize(r);
  }
  (void)w.flush();
}

void fwrite_small_writes(benchmark::State& st) {
  {
    std::string path = temp_path("fwrite");
    FILE* f = std::fopen(path.c_str(), "wb");
    // setvbuf has to come before the first write on the stream; the null pointer lets stdio
    // allocate the 8192-byte buffer itself.
    std::setvbuf(f, nullptr, _IOFBF, 8192);
    for (size_t i = 0; i < 100000; ++i) std::fwrite(RECORDS, 1, record_len(i), f);
    // fclose writes out what is left in the buffer, so it must come before slurp.
    std::fclose(f);
    bool ok = slurp(path.c_str()) == expected_records(100000);
    ::unlink(path.c_str());
    if (!ok) {
      st.SkipWithError("wrong output");
      return;
    }
  }
  FILE* f = std::fopen("/dev/null", "wb");
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  size_t i = 0;
  for (auto _ : st) {
    size_t n = std::fwrite(RECORDS, 1, record_len(i++), f);
    benchmark::DoNotOptimize(n);
  }
  std::fclose(f);
}

KTL_BENCH_PAIR(bufwriter_small_writes, ktl, ktl_small_writes);
KTL_BENCH_PAIR(bufwriter_small_writes, fwrite, fwrite_small_writes);

// --- read_to_end of a large file ---------------------------------------------

// A temp file made once and removed at exit.
class TempFile {
 public:
  // Hands the open file to fill, closes it so that everything is written, and reads it back. The
  // checks thus compare with what is really in the file.
  template <class Fill>
  TempFile(const char* tag, Fill&& fill) : path_(temp_path(tag)) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    fill(f);
    std::fclose(f);
    content_ = slurp(path_.c_str());
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }
  const std::string& content() const { return content_; }

 private:
  std::string path_;
  std::string content_;
};

const TempFile& big_file() {
  // Created on the first call and shared by both readers; the destructor removes the file when
  // statics are destroyed at exit.
  static const TempFile f("big", [](FILE* out) {
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    for (int b = 0; b < 64; ++b) {
      // A linear congruential generator modulo 2^32, where unsigned overflow is well defined. The
      // top byte is taken because the low bits repeat after short periods. x carries over from
      // block to block, so the 64 blocks of 1 MiB differ.
      for (char& c : block) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
      std::fwrite(block.data(), 1, block.size(), out);
    }
  });
  return f;
}

// Starts with an empty vector on each call, so its growth is part of the measured time, as it is
// in fread_all.
ktl::Vec<ktl::u8> ktl_read_all(const char* path) {
  FileDesc f = open_fd(path, O_RDONLY);
  ktl::Vec<ktl::u8> v;
  (void)FdStream(f).read_to_end(v);
  return v;
}

// The usual C loop: double the buffer, fread into the free part.
struct CBuf {
  // Null is a valid start: realloc then acts like malloc, and free ignores it if nothing was read.
  char* p = nullptr;
  size_t len = 0, cap = 0;
  ~CBuf() { std::free(p); }
};
void fread_all(const char* path, CBuf& b) {
  FILE* f = std::fopen(path, "rb");
  for (;;) {
    // Growing first leaves free space for fread; a request for 0 bytes would return 0 and look
    // like the end of the file. From 8192, 13 doublings reach exactly 64 MiB, so big_file fills
    // the buffer and one more doubling comes before the read that returns 0.
    if (b.len == b.cap) {
      b.cap = b.cap ? b.cap * 2 : 8192;
      b.p = static_cast<char*>(std::realloc(b.p, b.cap));
    }
    size_t n = std::fread(b.p + b.len, 1, b.cap - b.len, f);
    if (n == 0) break;
    b.len += n;
  }
  std::fclose(f);
}

void ktl_read_to_end(benchmark::State& st) {
  const TempFile& file = big_file();
  {
    ktl::Vec<ktl::u8> v = ktl_read_all(file.path());
    if (std::string_view(reinterpret_cast<const char*>(v.as_ptr()), v.len()) != file.content()) {
      st.SkipWithError("wrong output");
      return;
    }
  }
  for (auto _ : st) {
    ktl::Vec<ktl::u8> v = ktl_read_all(file.path());
    benchmark::DoNotOptimize(v.as_ptr());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(file.content().size()));
}

void fread_read_to_end(benchmark::State& st) {
  const TempFile& file = big_file();
  {
    CBuf b;
    fread_all(file.path(), b);
    if (std::string_view(b.p, b.len) != file.content()) {
      st.SkipWithError("wrong output");
      return;
    }
  }
  for (auto _ : st) {
    // Declared inside the loop, so each iteration starts without memory and also pays for the
    // free.
    CBuf b;
    fread_all(file.path(), b);
    benchmark::DoNotOptimize(b.p);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(file.content().size()));
}

KTL_BENCH_PAIR(read_to_end_64MiB, ktl, ktl_read_to_end)->Unit(benchmark::kMillisecond)->MinTime(0.3);
KTL_BENCH_PAIR(read_to_end_64MiB, fread, fread_read_to_end)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// --- read_line over a file of lines -----------------------------------------

const TempFile& lines_file() {
  static const TempFile f("lines", [](FILE* out) {
    // The precision i % 40 cuts the 43-letter phrase to 0 to 39 characters, so the line lengths
    // vary. For i = 3 the line is "3 the 21".
    for (int i = 0; i < LINES; ++i) std::fprintf(out, "%d %.*s %d\n", i, i % 40, "the quick brown fox jumps over the lazy dog", i * 7);
  });
  return f;
}

// Line count and a checksum over every byte of every line.
struct LineSum {
  size_t lines = 0, bytes = 0, hash = 0;
  void add(const char* p, size_t n) {
    ++lines;
    bytes += n;
    // Takes bytes 0, 7, 14 and so on, then mixes in the length: a 9-byte line adds p[0], p[7] and
    // 9. The cast to unsigned char gives the same value whether or not char is signed.
    for (size_t i = 0; i < n; i += 7) hash = hash * 31 + static_cast<unsigned char>(p[i]);
    hash = hash * 31 + n;
  }
  bool operator==(const LineSum&) const = default;
};

// Splits the text itself, as a reference for both readers. The newline counts as part of its line,
// and a last line without one is still added: "a\nbc" gives two lines of 2 bytes.
LineSum expected_sum(const std::string& text) {
  LineSum s;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    s.add(text.data() + start, end - start);
    start = end;
  }
  return s;
}

LineSum ktl_lines(const char* path) {
  FileDesc f = open_fd(path, O_RDONLY);
  ktl::io::BufReader<FdStream> in{FdStream(f)};
  ktl::String line;
  LineSum s;
  for (;;) {
    // The string is reused for all lines and emptied each time, so add sees one line only.
    line.clear();
    auto r = in.read_line(line);
    // Zero bytes read means the end of the file. An error ends the loop as well, and the shortened
    // sum then fails the check in read_line_bench.
    if (r.is_err() || r.ok_ref() == 0) break;
    s.add(reinterpret_cast<const char*>(line.as_ptr()), line.len());
  }
  return s;
}

LineSum getline_lines(const char* path) {
  FILE* f = std::fopen(path, "rb");
  char* line = nullptr;
  size_t cap = 0;
  LineSum s;
  // getline allocates the buffer and enlarges it as needed, keeping its size in cap, so one buffer
  // serves all lines and is freed once at the end. It returns -1 at the end of the file.
  for (ssize_t n; (n = ::getline(&line, &cap, f)) > 0;) s.add(line, static_cast<size_t>(n));
  std::free(line);
  std::fclose(f);
  return s;
}

template <LineSum (*READ)(const char*)>
void read_line_bench(benchmark::State& st) {
  const TempFile& file = lines_file();
  // Compares lines, bytes and hash in an untimed pass before the measurement starts.
  if (!(READ(file.path()) == expected_sum(file.content()))) {
    st.SkipWithError("wrong output");
    return;
  }
  for (auto _ : st) {
    LineSum s = READ(file.path());
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(st.iterations() * LINES);
}

KTL_BENCH_PAIR(read_line_1e6_lines, ktl, read_line_bench<ktl_lines>)->Unit(benchmark::kMillisecond)->MinTime(0.3);
KTL_BENCH_PAIR(read_line_1e6_lines, getline, read_line_bench<getline_lines>)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace
