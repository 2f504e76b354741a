// The default allocator's routes (malloc/calloc/realloc against
// posix_memalign), the entry points, the allocation-error hook, Layout, and
// the allocation-failure path end to end (programs that must abort).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/alloc.hpp"
#include "tests/support/child.hpp"
#include "tests/support/malloc_counter.hpp"

#ifdef KTL_SANITIZED
// Impossible requests must come back as null, as from glibc.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

using ktl::usize;
using ktl::alloc::Layout;
using ktl_test::MallocCounter;
using ktl_test::MallocCounts;

namespace {

// 2^62 = 4611686018427387904 bytes. Layout accepts this size at the alignments used here, since
// its limit lies near 2^63, but no x86-64 address space can hold it, so the request fails in the
// allocator and not in the layout check.
constexpr usize HUGE = usize(1) << 62;

std::string s(const ktl::String& x) { return std::string(x.as_str().sv()); }

bool aligned(const void* p, usize align) { return reinterpret_cast<uintptr_t>(p) % align == 0; }

#define REQUIRE_COUNTING()                        \
  if (!ktl_test::malloc_counting_available())     \
  GTEST_SKIP() << "the sanitizer owns malloc; the counting replacements are left out"

// Route counts are checked where the counting replacements exist; the
// contents and alignment checks run everywhere (also under the sanitizer).
#define EXPECT_COUNT(got, want)                                      \
  do {                                                               \
    if (ktl_test::malloc_counting_available()) {                     \
      EXPECT_EQ(got, want);                                          \
    }                                                                \
  } while (0)

// The table expects the plain route when the alignment is at most 16 and no larger than the size:
// 16 bytes at 16 go to malloc, 8 bytes at 16 do not. For 2 bytes at 4 the aligned route asks for
// 8, because posix_memalign refuses alignments below the size of a pointer.
enum class Route { Malloc, Memalign };
struct RouteCase {
  usize size, align;
  Route route;
  usize memalign_align;  // the alignment passed to posix_memalign
};
// size <= align or align > 16 takes posix_memalign with max(align, 8).
constexpr RouteCase ROUTES[] = {
    {24, 8, Route::Malloc, 0},      {8, 16, Route::Memalign, 16},  {64, 32, Route::Memalign, 32},
    {2, 4, Route::Memalign, 8},     {16, 16, Route::Malloc, 0},    {1, 1, Route::Malloc, 0},
    {17, 16, Route::Malloc, 0},     {1, 2, Route::Memalign, 8},    {4096, 4096, Route::Memalign, 4096},
    {100, 64, Route::Memalign, 64}, {3, 1, Route::Malloc, 0},
};

}  // namespace

TEST(DefaultAllocator, AllocRoutesBySizeAndAlignment) {
  for (const RouteCase& c : ROUTES) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " align " << c.align);
    MallocCounts got;
    void* p;
    {
      MallocCounter counter;
      p = __tdl_alloc(c.size, c.align);
      got = counter.counts();
    }
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p, c.align));
    std::memset(p, 0xA5, c.size);
    EXPECT_COUNT(got.malloc, c.route == Route::Malloc ? 1 : 0);
    EXPECT_COUNT(got.posix_memalign, c.route == Route::Memalign ? 1 : 0);
    EXPECT_COUNT(got.calloc + got.realloc + got.free, 0);
    EXPECT_COUNT(got.last_size, c.size);
    if (c.route == Route::Memalign) {
      EXPECT_COUNT(got.last_align, c.memalign_align);
    }
    {
      MallocCounter counter;
      __tdl_dealloc(p, c.size, c.align);
      EXPECT_COUNT(counter.counts().free, 1);
    }
  }
}

TEST(DefaultAllocator, ZeroedRoutesAndContents) {
  for (const RouteCase& c : ROUTES) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " align " << c.align);
    // Dirty a block of the same shape first, so a reused block shows stale bytes.
    void* dirty = __tdl_alloc(c.size, c.align);
    std::memset(dirty, 0xFF, c.size);
    __tdl_dealloc(dirty, c.size, c.align);
    MallocCounts got;
    unsigned char* p;
    {
      MallocCounter counter;
      p = static_cast<unsigned char*>(__tdl_alloc_zeroed(c.size, c.align));
      got = counter.counts();
    }
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p, c.align));
    EXPECT_COUNT(got.calloc, c.route == Route::Malloc ? 1 : 0);
    EXPECT_COUNT(got.posix_memalign, c.route == Route::Memalign ? 1 : 0);
    EXPECT_COUNT(got.malloc, 0);
    if (c.route == Route::Memalign) {
      EXPECT_COUNT(got.last_align, c.memalign_align);
    }
    for (usize i = 0; i < c.size; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
    __tdl_dealloc(p, c.size, c.align);
  }
}

TEST(DefaultAllocator, ReallocSmallAlignmentUsesRealloc) {
  auto* p = static_cast<unsigned char*>(__tdl_alloc(32, 8));
  for (int i = 0; i < 32; ++i) p[i] = static_cast<unsigned char>(i);
  MallocCounts got;
  unsigned char* q;
  {
    MallocCounter counter;
    q = static_cast<unsigned char*>(__tdl_realloc(p, 32, 8, 4000));
    got = counter.counts();
  }
  ASSERT_NE(q, nullptr);
  EXPECT_COUNT(got.realloc, 1);
  EXPECT_COUNT(got.posix_memalign + got.malloc + got.free, 0);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(q[i], i);
  __tdl_dealloc(q, 4000, 8);
}

TEST(DefaultAllocator, ReallocFallbackCopiesTheSmallerSize) {
  struct Case {
    usize old_size, align, new_size, memalign_align;
  } cases[] = {
      {100, 64, 300, 64},  // grow: 100 bytes copied into a fresh 64-aligned block
      {300, 64, 100, 64},  // shrink: 100 bytes copied
      {16, 8, 4, 8},       // new size below the alignment
      {64, 32, 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.old_size << " -> " << c.new_size << " align " << c.align);
    // Guard bytes after the old contents must not be copied (they are not
    // part of the old block), so fill just old_size.
    auto* p = static_cast<unsigned char*>(__tdl_alloc(c.old_size, c.align));
    for (usize i = 0; i < c.old_size; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    MallocCounts got;
    unsigned char* q;
    {
      MallocCounter counter;
      q = static_cast<unsigned char*>(__tdl_realloc(p, c.old_size, c.align, c.new_size));
      got = counter.counts();
    }
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(aligned(q, c.align));
    EXPECT_COUNT(got.posix_memalign, 1);
    EXPECT_COUNT(got.last_align, c.memalign_align);
    EXPECT_COUNT(got.last_size, c.new_size);
    EXPECT_COUNT(got.free, 1);  // the old block
    EXPECT_COUNT(got.realloc + got.malloc, 0);
    usize copied = c.old_size < c.new_size ? c.old_size : c.new_size;
    for (usize i = 0; i < copied; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1));
    __tdl_dealloc(q, c.new_size, c.align);
  }
}

// Alignments 8 and 64 send the request down both routes. When a realloc fails the caller still
// owns the old block, so the copying route may free it only after the new block has been obtained.
TEST(DefaultAllocator, FailuresReturnNullAndKeepTheOldBlock) {
  EXPECT_EQ(__tdl_alloc(HUGE, 8), nullptr);
  EXPECT_EQ(__tdl_alloc(HUGE, 64), nullptr);
  EXPECT_EQ(__tdl_alloc_zeroed(HUGE, 8), nullptr);
  EXPECT_EQ(__tdl_alloc_zeroed(HUGE, 64), nullptr);
  for (usize align : {usize(8), usize(64)}) {
    auto* p = static_cast<unsigned char*>(__tdl_alloc(48, align));
    std::memset(p, 0x3C, 48);
    EXPECT_EQ(__tdl_realloc(p, 48, align, HUGE), nullptr);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(p[i], 0x3C);  // still ours and intact
    __tdl_dealloc(p, 48, align);
  }
}

TEST(EntryPoints, ForwardToTheDefaultAllocator) {
  REQUIRE_COUNTING();
  MallocCounter counter;
  void* a = __tova_alloc(24, 8);
  void* b = __tova_alloc(8, 16);
  void* z = __tova_alloc_zeroed(40, 8);
  a = __tova_realloc(a, 24, 8, 48);
  b = __tova_realloc(b, 8, 16, 64);  // new size above the alignment: plain realloc
  __tova_dealloc(a, 48, 8);
  __tova_dealloc(b, 64, 16);
  __tova_dealloc(z, 40, 8);
  MallocCounts got = counter.counts();
  EXPECT_EQ(got.malloc, 1);
  EXPECT_EQ(got.posix_memalign, 1);
  EXPECT_EQ(got.calloc, 1);
  EXPECT_EQ(got.realloc, 2);
  EXPECT_EQ(got.free, 3);
}

// A zero-sized request yields the alignment itself as an address: non-null and aligned, but never
// to be read or written. box_free must be told size 0 as well, since passing such an address to
// free would corrupt or crash the process.
TEST(ExchangeMalloc, ZeroSizeIsTheAlignmentAndAllocatesNothing) {
  for (usize align : {usize(1), usize(8), usize(64), usize(4096)}) {
    void* p = ktl::alloc::exchange_malloc(0, align);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), align);
    ktl::alloc::box_free(p, 0, align);  // nothing to free
  }
  void* p = ktl::alloc::exchange_malloc(200, 128);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(aligned(p, 128));
  std::memset(p, 1, 200);
  ktl::alloc::box_free(p, 200, 128);
}

TEST(ExchangeMalloc, ZeroSizeCallsNoAllocator) {
  REQUIRE_COUNTING();
  MallocCounter counter;
  (void)ktl::alloc::exchange_malloc(0, 16);
  MallocCounts got = counter.counts();
  EXPECT_EQ(got.malloc + got.posix_memalign + got.calloc + got.realloc, 0);
}

namespace {
// These two are never run in this test; they only supply addresses to compare.
void hook_a(Layout) {}
void hook_b(Layout) {}
}  // namespace

TEST(AllocErrorHook, SetAndTake) {
  using ktl::alloc::default_alloc_error_hook;
  using ktl::alloc::set_alloc_error_hook;
  using ktl::alloc::take_alloc_error_hook;
  EXPECT_EQ(take_alloc_error_hook(), &default_alloc_error_hook);  // none installed
  set_alloc_error_hook(&hook_a);
  set_alloc_error_hook(&hook_b);  // replaces
  EXPECT_EQ(take_alloc_error_hook(), &hook_b);
  EXPECT_EQ(take_alloc_error_hook(), &default_alloc_error_hook);  // taking cleared it
  EXPECT_EQ(__tova_alloc_error_handler_should_panic_v2(), 0);  // failures abort
}

// A layout is valid when the alignment is a power of two and the size is at most 2^63 minus the
// alignment, so that rounding up to the alignment stays within 2^63. At alignment 8, 2^63 - 8
// passes and 2^63 - 7 fails; at alignment 2^63 only size 0 is left.
TEST(Layout, SizeAlignValidity) {
  constexpr usize LIMIT = usize(1) << 63;
  struct Case {
    usize size, align;
    bool valid;
  } cases[] = {
      {0, 1, true},           {0, 0, false},         {8, 3, false},
      {8, 12, false},         {LIMIT - 1, 1, true},  {LIMIT, 1, false},
      {LIMIT - 8, 8, true},   {LIMIT - 7, 8, false}, {0, LIMIT, true},
      {1, LIMIT, false},      {usize(-1), 1, false}, {LIMIT - 4096, 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " align " << c.align);
    EXPECT_EQ(Layout::is_size_align_valid(c.size, c.align), c.valid);
    auto r = Layout::from_size_align(c.size, c.align);
    ASSERT_EQ(r.is_ok(), c.valid);
    if (c.valid) {
      EXPECT_EQ(r.unwrap().size(), c.size);
      EXPECT_EQ(r.unwrap().align(), c.align);
    }
  }
  // Also proves that the check works in constant expressions. 6 is rejected because it is not a
  // power of two.
  static_assert(Layout::is_size_align_valid(24, 8) && !Layout::is_size_align_valid(24, 6));
  static_assert(sizeof(Layout) == 16);
}

// Alignment 3 is not a power of two, which is enough to produce the error whose two text forms are
// compared.
TEST(Layout, ErrorTexts) {
  auto r = Layout::from_size_align(1, 3);
  ASSERT_TRUE(r.is_err());
  ktl::alloc::LayoutError e = r.unwrap_err();
  EXPECT_EQ(s(ktl::format("{}", e)), "invalid parameters to Layout::from_size_align");
  EXPECT_EQ(s(ktl::format("{:?}", e)), "LayoutError");
  EXPECT_EQ(s(ktl::format("{}", ktl::alloc::AllocError{})), "memory allocation failed");
  EXPECT_EQ(s(ktl::format("{:?}", Layout::from_size_align_unchecked(24, 8))),
            "Layout { size: 24, align: 8 }");
}

// The failure path ends the process, so it runs in tests/programs/alloc_fail.
namespace {
// Under AddressSanitizer the impossible request also makes the sanitizer
// print its own "==pid==WARNING" line; only the program's lines are checked.
ktl_test::ChildResult run_fail(const std::string& mode) {
  auto r = ktl_test::run_program("alloc_fail", {mode}, {"ASAN_OPTIONS=allocator_may_return_null=1",
                                                         "TSAN_OPTIONS=allocator_may_return_null=1"});
  if (ktl_test::under_sanitizer()) {
    std::string kept;
    size_t pos = 0;
    while (pos < r.err.size()) {
      size_t end = r.err.find('\n', pos);
      end = end == std::string::npos ? r.err.size() : end + 1;
      if (r.err.compare(pos, 2, "==") != 0) kept.append(r.err, pos, end - pos);
      pos = end;
    }
    r.err = kept;
  }
  return r;
}
}  // namespace

// 9223372036854775807 is 2^63 - 1, the largest size a layout allows at alignment 1; the other
// modes ask for 2^62. The whole of stderr is compared, so an extra line fails the test as well.
TEST(AllocFailure, DefaultHookPrintsOneLineAndAborts) {
  struct Case {
    const char* mode;
    std::string line;
  } cases[] = {
      {"vec", "memory allocation of 9223372036854775807 bytes failed\n"},
      {"aligned", "memory allocation of 4611686018427387904 bytes failed\n"},
      {"grow", "memory allocation of 4611686018427387904 bytes failed\n"},
      {"box", "memory allocation of 4611686018427387904 bytes failed\n"},
      {"zeroed", "memory allocation of 4611686018427387904 bytes failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto r = run_fail(c.mode);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");  // nothing after the failing allocation ran
  }
}

// A hook that returns does not rescue the program. Its line stands in for the default message,
// which must not appear too.
TEST(AllocFailure, ReturningHookStillAborts) {
  auto r = run_fail("hook");
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err, "custom hook: 4611686018427387904 bytes, align 64\n");
  EXPECT_EQ(r.out, "");
}

// With the hook taken back, stderr must hold the default line and nothing from the custom hook.
TEST(AllocFailure, TakenHookRestoresTheDefault) {
  auto r = run_fail("hook_taken");
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err, "memory allocation of 4611686018427387904 bytes failed\n");
}

// The text is searched and not compared whole, because a panic message also carries its source
// position.
TEST(AllocFailure, HandlerWithoutRuntimeIsANonUnwindingPanic) {
  auto r = run_fail("tdl_handler");
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.err.find("memory allocation of 100 bytes failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("panicked at"), std::string::npos) << r.err;
}

// A program that defines the allocation entry points gets the library's own
// allocations too: libktl.so binds its other calls at link time, not these.
TEST(EntryPoints, AProgramsDefinitionsServeTheLibrary) {
  auto r = ktl_test::run_program("preemptible", {"alloc"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "library allocations seen: yes; frees seen: yes\n");
}
