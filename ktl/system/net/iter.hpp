// Range-for over the endless accept iterators, whose items (a stream or an
// error) can only be moved out.
//
//   for (ktl::io::Result<ktl::net::TcpStream> s : listener.incoming()) { if (s.is_err()) break; ... }
#pragma once
#include <utility>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/str/iter.hpp"

namespace ktl::net::detail {

template <class It, class T>
class MovingIterator {
 public:
  explicit MovingIterator(It* it) : it_(it), cur_(it->next()) {}
  // Moves the current item out; read it once per step.
  T operator*() { return std::move(cur_).unwrap_unchecked(); }
  MovingIterator& operator++() {
    cur_ = it_->next();
    return *this;
  }
  bool operator!=(::ktl::detail::IterEnd) const { return cur_.is_some(); }
  bool operator==(::ktl::detail::IterEnd) const { return cur_.is_none(); }

 private:
  It* it_;
  Option<T> cur_;
};

}  // namespace ktl::net::detail
