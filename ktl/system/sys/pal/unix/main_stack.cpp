#include "ktl/system/sys/pal/unix/main_stack.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

extern "C" {
// Set by the dynamic loader (or the static start-up code): an address in the
// main thread's stack, just below the program's arguments.
extern void* __libc_stack_end;
}

namespace ktl::sys::pal::unix::main_stack {

namespace {

// The value of each character as a hexadecimal digit, 16 for the others.
constexpr struct HexTable {
  u8 v[256];
  constexpr HexTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = 16;
    for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<u8>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<u8>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) v[c] = static_cast<u8>(c - 'A' + 10);
  }
} HEX;

// The "from-to" prefix of each line, fed block by block (a line may span
// two blocks). A line whose prefix is not two hexadecimal numbers joined by
// '-' is skipped, as the C library's scan skips it.
class LineRanges {
 public:
  // False once the line holding `addr` has been seen.
  bool feed(const char* p, usize n, usize addr) {
    usize i = 0;
    while (i < n) {
      if (state_ == State::Rest || state_ == State::Skip) {
        // Past the addresses: straight to the end of the line.
        const void* nl = ::memchr(p + i, '\n', n - i);
        if (nl == nullptr) return true;
        i = static_cast<usize>(static_cast<const char*>(nl) - p);
      } else {
        usize& target = state_ == State::From ? from_ : to_;
        usize v = target;
        usize start = i;
        for (; i < n; ++i) {
          u8 d = HEX.v[static_cast<unsigned char>(p[i])];
          if (d >= 16) break;
          v = v << 4 | d;
        }
        target = v;
        digits_ += i - start;
        if (i == n) return true;
      }
      char c = p[i++];
      if (c == '\n') {
        if ((state_ == State::Rest || (state_ == State::To && digits_ != 0)) && done_line(addr)) return false;
        state_ = State::From;
        from_ = to_ = 0;
        digits_ = 0;
      } else if (state_ == State::From) {
        state_ = c == '-' && digits_ != 0 ? State::To : State::Skip;
        digits_ = 0;
      } else if (state_ == State::To) {
        state_ = digits_ != 0 ? State::Rest : State::Skip;
      }
    }
    return true;
  }
  // The end of the file: a last line without its newline counts too.
  bool finish(usize addr) {
    return (state_ == State::Rest || (state_ == State::To && digits_ != 0)) && done_line(addr);
  }

  usize found_to() const { return found_to_; }
  usize last_to() const { return last_to_; }

 private:
  enum class State : u8 { From, To, Rest, Skip };

  // A complete "from-to": true when it holds addr, else it becomes the
  // mapping below the next one.
  bool done_line(usize addr) {
    if (from_ <= addr && addr < to_) {
      found_to_ = to_;
      return true;
    }
    last_to_ = to_;
    return false;
  }

  State state_ = State::From;
  usize from_ = 0;
  usize to_ = 0;
  usize digits_ = 0;
  usize last_to_ = 0;
  usize found_to_ = 0;
};

}  // namespace

Option<usize> lowest_address(usize page) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return None;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_STACK, &rl) != 0) {
    ::close(fd);
    return None;
  }
  usize addr = reinterpret_cast<usize>(__libc_stack_end);
  LineRanges lines;
  bool found = false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      found = n == 0 && lines.finish(addr);
      break;
    }
    if (!lines.feed(buf, static_cast<usize>(n), addr)) {
      found = true;
      break;
    }
  }
  ::close(fd);
  if (!found) return None;
  // The arithmetic is unsigned and wraps exactly where the C library's does.
  usize stack_end = (addr & ~(page - 1)) + page;
  usize size = static_cast<usize>(rl.rlim_cur) - (lines.found_to() - stack_end);
  size &= ~(page - 1);
  if (size > stack_end - lines.last_to()) size = stack_end - lines.last_to();
  return stack_end - size;
}

}  // namespace ktl::sys::pal::unix::main_stack
