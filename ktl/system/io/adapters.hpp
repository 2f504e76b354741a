// Chain (one reader after another) and Take (a reader cut to a limit). Both
// are buffered readers when what they wrap is.
//
//   auto both = ktl::io::chain(ktl::io::SliceReader(a), ktl::io::SliceReader(b));
//   auto first10 = ktl::io::take(std::move(reader), 10);
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/system/io/buf_read.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

namespace ktl::io {

// Panics when the reader under a Take claims more bytes than were asked for.
[[noreturn]] KTL_API KTL_COLD void take_read_exceeds_limit(Location loc = Location::caller());

// Whether T is a BufRead (then Chain and Take are too).
template <class T>
inline constexpr bool is_buf_read = std::is_base_of_v<BufRead, std::remove_reference_t<T>>;

namespace detail {

// The state and reads of Chain, whatever its base.
template <class A, class B, class Base>
class ChainImpl : public Base {
 public:
  // A and B may be lvalue reference types; the chain then refers to the caller's readers, which
  // must outlive it.
  ChainImpl(A first, B second) : first_(std::forward<A>(first)), second_(std::forward<B>(second)) {}
  Result<usize> read(Slice<u8> buf) override {
    if (!done_first_) {
      usize n = KTL_TRY(first_.read(buf));
      // Zero bytes mean the end of the first reader only if there was room to read into. With an
      // empty buf the zero says nothing, and switching would lose the rest of the first reader.
      if (n != 0 || buf.is_empty()) return n;
      // This is final: the first reader is not read again, even if it could give more later.
      done_first_ = true;
    }
    return second_.read(buf);
  }
  std::remove_reference_t<A>& first() { return first_; }
  std::remove_reference_t<B>& second() { return second_; }

 protected:
  A first_;
  B second_;
  bool done_first_ = false;
};

template <class R, class Base>
class TakeImpl : public Base, public sys::pal::unix::kernel_copy::CopyRead {
 public:
  TakeImpl(R inner, u64 limit) : inner_(std::forward<R>(inner)), limit_(limit) {}
  u64 limit() const { return limit_; }
  void set_limit(u64 l) { limit_ = l; }
  std::remove_reference_t<R>& get_mut() { return inner_; }
  Result<usize> read(Slice<u8> buf) override {
    if (limit_ == 0) return usize(0);
    // The comparison is made in u64, and limit_ is narrowed only when it is not above buf.len(),
    // so the cast cannot cut it. With limit 10 and a 64-byte buf the reader sees 10 bytes; if it
    // gives 4, the limit becomes 6.
    usize max = buf.len() < limit_ ? buf.len() : static_cast<usize>(limit_);
    usize n = KTL_TRY(inner_.read(buf.slice_to(max)));
    // Must come before the subtraction, which would otherwise wrap to a huge limit.
    if (n > limit_) take_read_exceeds_limit();
    limit_ -= n;
    return n;
  }

  // Kernel copies stay within the limit, which shrinks by what they move.
  Result<u64> drain_to(Write& w, u64 limit) override {
    u64 cap = limit < limit_ ? limit : limit_;
    u64 n = KTL_TRY(sys::pal::unix::kernel_copy::drain_to(inner_, w, cap));
    limit_ -= n;
    return n;
  }
  // Accounts for bytes moved without read(). The limit stops at zero instead of wrapping, and the
  // inner reader is told the full count so that nested limits shrink as well.
  void taken(u64 bytes) override {
    limit_ -= bytes < limit_ ? bytes : limit_;
    sys::pal::unix::kernel_copy::taken(inner_, bytes);
  }
  // With nested takes the tightest limit wins: 10 around 4 gives 4.
  u64 min_limit() const override {
    u64 inner = sys::pal::unix::kernel_copy::min_limit(inner_);
    return inner < limit_ ? inner : limit_;
  }
  sys::pal::unix::kernel_copy::CopyParams properties() const override {
    return sys::pal::unix::kernel_copy::read_properties(inner_);
  }

 protected:
  R inner_;
  u64 limit_;
};

}  // namespace detail

template <class A, class B, bool BUF = is_buf_read<A> && is_buf_read<B>>
class Chain final : public detail::ChainImpl<A, B, Read> {
 public:
  using detail::ChainImpl<A, B, Read>::ChainImpl;
};

template <class A, class B>
class Chain<A, B, true> final : public detail::ChainImpl<A, B, BufRead> {
  using Base = detail::ChainImpl<A, B, BufRead>;

 public:
  using Base::Base;
  // Sets done_first_ once the first reader has no more bytes, so a consume() that follows goes to
  // the reader whose bytes were returned.
  Result<Slice<const u8>> fill_buf() override {
    if (!this->done_first_) {
      Slice<const u8> b = KTL_TRY(this->first_.fill_buf());
      if (!b.is_empty()) return b;
      this->done_first_ = true;
    }
    return this->second_.fill_buf();
  }
  void consume(usize amount) override {
    if (!this->done_first_) this->first_.consume(amount);
    else this->second_.consume(amount);
  }
};

template <class R, bool BUF = is_buf_read<R>>
class Take final : public detail::TakeImpl<R, Read> {
 public:
  using detail::TakeImpl<R, Read>::TakeImpl;
};

template <class R>
class Take<R, true> final : public detail::TakeImpl<R, BufRead> {
  using Base = detail::TakeImpl<R, BufRead>;

 public:
  using Base::Base;
  Result<Slice<const u8>> fill_buf() override {
    // The inner reader is not asked once the limit is used up, as it could wait for bytes nobody
    // may have.
    if (this->limit_ == 0) return Slice<const u8>();
    Slice<const u8> b = KTL_TRY(this->inner_.fill_buf());
    usize cap = b.len() < this->limit_ ? b.len() : static_cast<usize>(this->limit_);
    return b.slice_to(cap);
  }
  void consume(usize amount) override {
    // The clamp keeps limit_ from wrapping, and the inner reader consumes the same clamped amount:
    // with limit 3, consume(5) takes 3 from both.
    if (amount > this->limit_) amount = static_cast<usize>(this->limit_);
    this->limit_ -= amount;
    this->inner_.consume(amount);
  }
};

// a then b as one reader.
template <class A, class B>
Chain<std::decay_t<A>, std::decay_t<B>> chain(A&& a, B&& b) {
  return Chain<std::decay_t<A>, std::decay_t<B>>(std::forward<A>(a), std::forward<B>(b));
}
// A reader that ends after limit bytes of r.
template <class R>
Take<std::decay_t<R>> take(R&& r, u64 limit) {
  return Take<std::decay_t<R>>(std::forward<R>(r), limit);
}

}  // namespace ktl::io
