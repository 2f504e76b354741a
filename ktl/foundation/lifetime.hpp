// Views that must not outlive their owner, and operations that consume it.
//
// A method of an owning type that returns a view into the object is
// `const&`-qualified and marked KTL_LIFETIME_BOUND (clang then warns when the
// view outlives a temporary owner); its rvalue form is deleted with a tag
// parameter whose name is the reason, which both compilers print:
//   str as_str() const& KTL_LIFETIME_BOUND;
//   str as_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
//   // ktl::format("{}", 1).as_str()  -> "use of deleted function
//   //   ... as_str(ktl::detail::view_into_a_temporary_would_dangle) const &&"
//
// An operation that consumes its object is `&&`-qualified; its lvalue form
// is deleted the same way, so `h.join()` says to write `std::move(h).join()`:
//   Result<T> join() &&;
//   Result<T> join(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
#pragma once

#if defined(__clang__)
#define KTL_LIFETIME_BOUND [[clang::lifetimebound]]
#else
#define KTL_LIFETIME_BOUND
#endif

namespace ktl::detail {
// Tags of the deleted overloads; only their names matter.
struct view_into_a_temporary_would_dangle {};
struct consumes_its_object_call_it_on_std_move {};
}  // namespace ktl::detail
