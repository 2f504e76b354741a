// The panic message functions of the foundation layer. Each formats its fixed
// message and hands it to the panic handler `tova_begin_unwind`, which the
// system layer provides. None of them returns.
#pragma once
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl {

class str;
template <class T, class E>
class Result;

namespace fmt {
class Arguments;
class Formatter;
struct Error;
using Result = ktl::Result<void, Error>;
// The one operation of a formatting interface, type-erased.
using FmtFn = Result (*)(const void* value, Formatter& f);
}  // namespace fmt

namespace panicking {

// Message panics (these unwind).
// `text` must be static (a literal): a caught panic's payload refers to it.
[[noreturn]] KTL_API KTL_COLD void panic(str text, Location loc = Location::caller());
[[noreturn]] KTL_API KTL_COLD void panic_fmt(const fmt::Arguments& args, Location loc);
[[noreturn]] KTL_API KTL_COLD void const_panic_fmt(const fmt::Arguments& args, Location loc);
[[noreturn]] KTL_API KTL_COLD void panic_bounds_check(usize index, usize len, Location loc);
[[noreturn]] KTL_API KTL_COLD void slice_index_fail(usize start, usize end, usize len,
                                                    Location loc);
[[noreturn]] KTL_API KTL_COLD void option_unwrap_failed(Location loc);
[[noreturn]] KTL_API KTL_COLD void expect_failed(str text, Location loc);
// text ": " followed by the error's Debug form.
[[noreturn]] KTL_API KTL_COLD void unwrap_failed(str text, const void* error, fmt::FmtFn debug,
                                                 Location loc);
[[noreturn]] KTL_API KTL_COLD void panic_already_borrowed(Location loc);
[[noreturn]] KTL_API KTL_COLD void panic_already_mutably_borrowed(Location loc);

// Non-unwinding panics (these abort after the hook).
[[noreturn]] KTL_API KTL_COLD void panic_nounwind_fmt(const fmt::Arguments& args,
                                                      bool force_no_backtrace, Location loc);
[[noreturn]] KTL_API KTL_COLD void panic_nounwind(str text, Location loc = Location::caller());
[[noreturn]] KTL_API KTL_COLD void panic_nounwind_nobacktrace(str text,
                                                              Location loc = Location::caller());
[[noreturn]] KTL_API KTL_COLD void panic_null_pointer_dereference(Location loc);
[[noreturn]] KTL_API KTL_COLD void panic_misaligned_pointer_dereference(usize required,
                                                                        usize found,
                                                                        Location loc);
[[noreturn]] KTL_API KTL_COLD void panic_invalid_enum_construction(u128 value, Location loc);
[[noreturn]] KTL_API KTL_COLD void panic_cannot_unwind(Location loc);
[[noreturn]] KTL_API KTL_COLD void panic_in_cleanup(Location loc);

// Assertion failures: "assertion `left <op> right` failed[: args]\n  left: ..\n right: ..".
enum class AssertKind : u8 { Eq, Ne, Match };
// Panics with that message; left_debug and right_debug format the operands.
[[noreturn]] KTL_API KTL_COLD void assert_failed_inner(AssertKind kind, const void* left,
                                                       fmt::FmtFn left_debug, const void* right,
                                                       fmt::FmtFn right_debug,
                                                       const fmt::Arguments* args, Location loc);

// The fixed-text family raised by checked arithmetic and generated code.
#define KTL_PANIC_CONST_LIST(X)                                                  \
  X(add_overflow, "attempt to add with overflow")                                \
  X(sub_overflow, "attempt to subtract with overflow")                           \
  X(mul_overflow, "attempt to multiply with overflow")                           \
  X(div_overflow, "attempt to divide with overflow")                             \
  X(rem_overflow, "attempt to calculate the remainder with overflow")            \
  X(neg_overflow, "attempt to negate with overflow")                             \
  X(shl_overflow, "attempt to shift left with overflow")                         \
  X(shr_overflow, "attempt to shift right with overflow")                        \
  X(div_by_zero, "attempt to divide by zero")                                    \
  X(rem_by_zero, "attempt to calculate the remainder with a divisor of zero")    \
  X(coroutine_resumed, "coroutine resumed after completion")                     \
  X(coroutine_resumed_panic, "coroutine resumed after panicking")                \
  X(coroutine_resumed_drop, "coroutine resumed after async drop")                \
  X(async_fn_resumed, "`async fn` resumed after completion")                     \
  X(async_fn_resumed_panic, "`async fn` resumed after panicking")                \
  X(async_fn_resumed_drop, "`async fn` resumed after async drop")                \
  X(async_gen_fn_resumed, "`async gen fn` resumed after completion")             \
  X(async_gen_fn_resumed_panic, "`async gen fn` resumed after panicking")        \
  X(async_gen_fn_resumed_drop, "`async gen fn` resumed after async drop")        \
  X(gen_fn_none, "`gen fn` should just keep returning `None` after completion")  \
  X(gen_fn_none_panic, "`gen fn` should just keep returning `None` after panicking") \
  X(gen_fn_none_drop, "`gen fn` resumed after async drop")

#define KTL_DECLARE_PANIC_CONST(name, text) \
  [[noreturn]] KTL_API KTL_COLD void panic_const_##name(Location loc = Location::caller());
KTL_PANIC_CONST_LIST(KTL_DECLARE_PANIC_CONST)
#undef KTL_DECLARE_PANIC_CONST

}  // namespace panicking
}  // namespace ktl

// The panic handler every message panic reaches (provided by the system layer).
namespace ktl::panicking {
struct PanicInfo;
}
extern "C" [[noreturn]] KTL_API void tova_begin_unwind(const ktl::panicking::PanicInfo* info);
