// OwnedFd and BorrowedFd: an owned descriptor (closed when dropped) and a
// view of one.
//
//   #include <fcntl.h>
//   using namespace ktl::os::fd;
//   OwnedFd fd = OwnedFd::from_raw_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
//   BorrowedFd view = fd.as_fd();
//   ktl::io::Result<OwnedFd> copy = view.try_clone_to_owned();   // number >= 3, close-on-exec
//   RawFd n = std::move(fd).into_raw_fd();                       // no longer closed by fd
//
// Both are one 32-bit word; Option<OwnedFd> is one word too, -1 meaning none.
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/niche.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/os/fd/raw.hpp"

namespace ktl::os::fd {

class OwnedFd;

namespace detail {
// fcntl(fd, F_DUPFD_CLOEXEC, 3), made once.
KTL_API io::Result<OwnedFd> dup_cloexec(RawFd fd);
}  // namespace detail

// A view of a descriptor that its owner keeps open; dropping it does nothing.
class KTL_API BorrowedFd {
 public:
  // A view of `fd`, which the caller keeps open for the view's lifetime.
  // Panics with "fd != -1" for -1.
  static BorrowedFd borrow_raw(RawFd fd, Location loc = Location::caller()) {
    if (fd == -1) [[unlikely]]
      panicking::panic("fd != -1", loc);
    return BorrowedFd(fd);
  }
  // The number, still owned by someone else; this view itself.
  RawFd as_raw_fd() const { return fd_; }
  BorrowedFd as_fd() const { return *this; }
  // A new owned descriptor for the same open file: close-on-exec, numbered
  // 3 or more. Not retried on EINTR.
  io::Result<OwnedFd> try_clone_to_owned() const;

 private:
  friend struct ktl::Niche<BorrowedFd>;
  explicit BorrowedFd(RawFd fd) : fd_(fd) {}
  RawFd fd_;
};

// Owns a descriptor: dropping it calls close once and ignores the result.
class KTL_API OwnedFd {
 public:
  // One descriptor number that may be moved to a new address as bytes.
  using trivially_relocatable = void;
  // Takes ownership of `fd`. Panics with "fd != -1" for -1.
  static OwnedFd from_raw_fd(RawFd fd, Location loc = Location::caller()) {
    if (fd == -1) [[unlikely]]
      panicking::panic("fd != -1", loc);
    return OwnedFd(fd);
  }
  // Takes over the number; `o` is left holding -1 and closes nothing.
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // Closes the descriptor held now, then takes over `o`'s.
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      close_now();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { close_now(); }

  // The number, still owned (and closed) by this value.
  RawFd as_raw_fd() const { return fd_; }
  // Gives the number away; it is then not closed by this value.
  RawFd into_raw_fd() && {
    RawFd fd = fd_;
    fd_ = -1;
    return fd;
  }
  RawFd into_raw_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // A view that must not outlive this value. Panics with "fd != -1" on a moved-from value.
  BorrowedFd as_fd() const { return BorrowedFd::borrow_raw(fd_); }
  // As BorrowedFd::try_clone_to_owned.
  io::Result<OwnedFd> try_clone() const { return detail::dup_cloexec(fd_); }

 private:
  friend struct ktl::Niche<OwnedFd>;
  friend io::Result<OwnedFd> detail::dup_cloexec(RawFd fd);
  explicit OwnedFd(RawFd fd) : fd_(fd) {}
  // A moved-from value holds -1 and closes nothing.
  void close_now();
  RawFd fd_;
};

inline io::Result<OwnedFd> BorrowedFd::try_clone_to_owned() const { return detail::dup_cloexec(fd_); }

static_assert(sizeof(OwnedFd) == 4 && sizeof(BorrowedFd) == 4);

}  // namespace ktl::os::fd

namespace ktl {
// -1 is never a held descriptor: the "none" of the optional forms.
template <>
struct Niche<os::fd::OwnedFd> {
  static constexpr bool available = true;
  static void write_empty(void* storage) { *static_cast<os::fd::RawFd*>(storage) = -1; }
  static bool is_empty(const void* storage) { return *static_cast<const os::fd::RawFd*>(storage) == -1; }
};
template <>
struct Niche<os::fd::BorrowedFd> {
  static constexpr bool available = true;
  static void write_empty(void* storage) { *static_cast<os::fd::RawFd*>(storage) = -1; }
  static bool is_empty(const void* storage) { return *static_cast<const os::fd::RawFd*>(storage) == -1; }
};
static_assert(sizeof(Option<os::fd::OwnedFd>) == 4, "an optional descriptor is one 32-bit word");
static_assert(sizeof(Option<os::fd::BorrowedFd>) == 4);
}  // namespace ktl

namespace ktl::fmt {
// OwnedFd { fd: N } and BorrowedFd { fd: N }.
template <>
struct Debug<os::fd::OwnedFd> {
  static Result fmt(const os::fd::OwnedFd& o, Formatter& f) {
    os::fd::RawFd fd = o.as_raw_fd();
    return f.debug_struct_field1_finish("OwnedFd", "fd", fd);
  }
};
template <>
struct Debug<os::fd::BorrowedFd> {
  static Result fmt(const os::fd::BorrowedFd& b, Formatter& f) {
    os::fd::RawFd fd = b.as_raw_fd();
    return f.debug_struct_field1_finish("BorrowedFd", "fd", fd);
  }
};
}  // namespace ktl::fmt
