// Stack walking over the unwinder (_Unwind_Backtrace), innermost frame
// first, and the C++ ABI demangler.
#pragma once
#include <type_traits>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"

namespace ktl::sys::backtrace {

// A frame: live (the unwinder's context, valid during the callback only)
// or cloned (its three addresses copied out).
class KTL_API Frame {
 public:
  static Frame live(void* context) { return Frame(context, 0, 0, 0); }
  static Frame cloned(usize ip, usize sp, usize symbol_address) { return Frame(nullptr, ip, sp, symbol_address); }
  usize ip() const;
  usize sp() const;
  usize symbol_address() const;
  // A copy that outlives the walk.
  Frame clone() const { return cloned(ip(), sp(), symbol_address()); }

 private:
  Frame(void* c, usize ip, usize sp, usize sa) : ctx_(c), ip_(ip), sp_(sp), sa_(sa) {}
  void* ctx_;
  usize ip_, sp_, sa_;
};

// Calls f(ctx, frame) for each frame until it returns false or the stack
// ends. A panic out of `f` aborts the process.
KTL_API void trace(bool (*f)(void* ctx, const Frame& frame), void* ctx);
template <class F>
void trace(F&& f) {
  trace([](void* c, const Frame& fr) -> bool { return (*static_cast<std::remove_reference_t<F>*>(c))(fr); }, &f);
}

// The start of the function that holds `ip` (0 when unknown).
KTL_API usize enclosing_function(usize ip);

// Demangles a "_Z" name: calls out(ctx, text) with the demangled text and
// returns true; false (out not called) for names it does not recognise.
KTL_API bool demangle(Slice<const u8> name, void (*out)(void* ctx, str text), void* ctx);

}  // namespace ktl::sys::backtrace
