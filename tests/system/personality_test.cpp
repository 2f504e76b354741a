// The personality routine: LEB128 and pointer-encoding readers, the table
// walk on hand-built exception tables, and the routine itself on real g++
// output (personality_fixture.cpp, assembled below with tova_eh_personality
// as its personality).
#include <gtest/gtest.h>
#include <setjmp.h>
#include <unwind.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/sys/personality/dwarf_eh.hpp"
#include "ktl/system/sys/personality/gcc.hpp"

asm(
#include "tests/system/personality_fixture.inc"
);

// fx_lpad_regs(f, data, out): calls f(data) under a hand-written table with
// one catching call site; its landing pad stores rax and rdx into out[0],
// out[1] and returns rax (null when f returned).
asm(R"ASM(
	.pushsection .text
	.globl	fx_lpad_regs
	.type	fx_lpad_regs, @function
	.p2align 4
fx_lpad_regs:
	.cfi_startproc
	.cfi_personality 0x9b, DW.ref.tova_eh_personality
	.cfi_lsda 0x1b, .Lfx_regs_lsda
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset 3, -16
	movq	%rdx, %rbx
	movq	%rdi, %rax
	movq	%rsi, %rdi
.Lfx_regs_call:
	call	*%rax
.Lfx_regs_call_end:
	xorl	%eax, %eax
.Lfx_regs_out:
	.cfi_remember_state
	popq	%rbx
	.cfi_def_cfa_offset 8
	ret
	.cfi_restore_state
.Lfx_regs_landing:
	movq	%rax, (%rbx)
	movq	%rdx, 8(%rbx)
	jmp	.Lfx_regs_out
	.cfi_endproc
	.size	fx_lpad_regs, .-fx_lpad_regs
	.section	.gcc_except_table,"a",@progbits
.Lfx_regs_lsda:
	.byte	0xff
	.byte	0xff
	.byte	0x01
	.uleb128 .Lfx_regs_cs_end - .Lfx_regs_cs_begin
.Lfx_regs_cs_begin:
	.uleb128 .Lfx_regs_call - fx_lpad_regs
	.uleb128 .Lfx_regs_call_end - .Lfx_regs_call
	.uleb128 .Lfx_regs_landing - fx_lpad_regs
	.uleb128 1
.Lfx_regs_cs_end:
	.sleb128 1
	.sleb128 0
	.popsection
)ASM");

extern "C" {
void fx_cleanup(int where);
void fx_cleanup_outer(int where);
int fx_catch_all(int where);
int fx_catch_int(int where);
void fx_filter(int where);
void fx_filter_cleanup(int where);
void fx_noexcept(int where) noexcept;
void* fx_lpad_regs(void (*f)(void*), void* data, std::uintptr_t out[2]);
}

namespace {

using namespace ktl::sys::personality;
using ktl::u8;
using ktl::usize;
using Kind = EHAction::Kind;

// ---- LEB128 and encoded values ---------------------------------------

TEST(Leb128, UnsignedAndSigned) {
  struct U {
    std::vector<u8> bytes;
    std::uint64_t value;
  } us[] = {{{0x00}, 0},
            {{0x7f}, 127},
            {{0x80, 0x01}, 128},
            {{0xe5, 0x8e, 0x26}, 624485},
            {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, UINT64_MAX}};
  for (const U& c : us) {
    DwarfReader r(c.bytes.data());
    EXPECT_EQ(r.read_uleb128(), c.value);
    EXPECT_EQ(r.ptr(), c.bytes.data() + c.bytes.size());
  }
  struct S {
    std::vector<u8> bytes;
    std::int64_t value;
  } ss[] = {{{0x00}, 0},
            {{0x3f}, 63},
            {{0x40}, -64},
            {{0x7f}, -1},
            {{0xc0, 0x00}, 64},
            {{0x80, 0x7f}, -128},
            {{0xc0, 0xbb, 0x78}, -123456},
            {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, INT64_MIN},
            {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, INT64_MAX}};
  for (const S& c : ss) {
    DwarfReader r(c.bytes.data());
    EXPECT_EQ(r.read_sleb128(), c.value);
    EXPECT_EQ(r.ptr(), c.bytes.data() + c.bytes.size());
  }
}

TEST(ReadEncodedOffset, EveryValueFormat) {
  struct Case {
    u8 encoding;
    std::vector<u8> bytes;
    usize value;
  } cases[] = {
      {DW_EH_PE_absptr, {1, 2, 3, 4, 5, 6, 7, 0x88}, 0x8807060504030201},
      {DW_EH_PE_uleb128, {0x80, 0x01}, 128},
      {DW_EH_PE_udata2, {0xfe, 0xff}, 0xfffe},
      {DW_EH_PE_udata4, {0xfe, 0xff, 0xff, 0xff}, 0xfffffffe},
      {DW_EH_PE_udata8, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, 0x7ffffffffffffffe},
      {DW_EH_PE_sleb128, {0x7e}, usize(-2)},
      {DW_EH_PE_sdata2, {0xfe, 0xff}, usize(-2)},
      {DW_EH_PE_sdata2, {0xfe, 0x7f}, 0x7ffe},
      {DW_EH_PE_sdata4, {0xfe, 0xff, 0xff, 0xff}, usize(-2)},
      {DW_EH_PE_sdata8, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, usize(-2)},
  };
  for (const Case& c : cases) {
    // One byte of slack in front: values are read unaligned.
    std::vector<u8> buf{0xAA};
    for (u8 b : c.bytes) buf.push_back(b);
    DwarfReader r(buf.data() + 1);
    auto v = read_encoded_offset(r, c.encoding);
    ASSERT_TRUE(v.is_some()) << int(c.encoding);
    EXPECT_EQ(v.unwrap(), c.value) << int(c.encoding);
    EXPECT_EQ(r.ptr(), buf.data() + buf.size()) << int(c.encoding);
  }
  u8 zeros[16] = {};
  for (u8 bad : {u8(DW_EH_PE_omit), u8(0x05), u8(0x08), u8(0x0d), u8(0x0f), u8(0x13), u8(0x83)}) {
    DwarfReader r(zeros);
    EXPECT_TRUE(read_encoded_offset(r, bad).is_none()) << int(bad);
  }
}

struct Bases {
  usize text = 0, data = 0;
  int text_calls = 0, data_calls = 0;
};
usize text_of(void* p) {
  auto* b = static_cast<Bases*>(p);
  ++b->text_calls;
  return b->text;
}
usize data_of(void* p) {
  auto* b = static_cast<Bases*>(p);
  ++b->data_calls;
  return b->data;
}
EHContext context(usize ip, usize func_start, Bases* bases) {
  return EHContext{ip, func_start, &text_of, &data_of, bases};
}

TEST(ReadEncodedPointer, EveryApplicationAndIndirection) {
  Bases bases{0x10000, 0x20000};
  EHContext cx = context(0, 0x5000, &bases);
  alignas(8) u8 buf[32] = {};
  auto put32 = [&](usize at, std::int32_t v) { std::memcpy(buf + at, &v, 4); };
  auto put64 = [&](usize at, std::uint64_t v) { std::memcpy(buf + at, &v, 8); };

  // Absolute: only an 8-byte pointer is accepted.
  put64(0, 0x123456789);
  {
    DwarfReader r(buf);
    EXPECT_EQ(read_encoded_pointer(r, cx, DW_EH_PE_absptr).unwrap(), 0x123456789u);
    EXPECT_EQ(r.ptr(), buf + 8);
    DwarfReader r2(buf);
    EXPECT_TRUE(read_encoded_pointer(r2, cx, DW_EH_PE_udata4).is_none());
  }
  // pcrel: relative to the position of the value itself.
  put32(4, -4);
  {
    DwarfReader r(buf + 4);
    EXPECT_EQ(read_encoded_pointer(r, cx, DW_EH_PE_pcrel | DW_EH_PE_sdata4).unwrap(),
              reinterpret_cast<usize>(buf));
  }
  // textrel and datarel fetch their base only when used.
  put32(0, 0x30);
  EXPECT_EQ(bases.text_calls + bases.data_calls, 0);
  {
    DwarfReader r(buf);
    EXPECT_EQ(read_encoded_pointer(r, cx, DW_EH_PE_textrel | DW_EH_PE_udata4).unwrap(), 0x10030u);
    DwarfReader r2(buf);
    EXPECT_EQ(read_encoded_pointer(r2, cx, DW_EH_PE_datarel | DW_EH_PE_sdata4).unwrap(), 0x20030u);
  }
  EXPECT_EQ(bases.text_calls, 1);
  EXPECT_EQ(bases.data_calls, 1);
  // A null base (textrel where the unwinder has none) requires absptr.
  {
    Bases none{0, 0};
    EHContext cx0 = context(0, 0x5000, &none);
    DwarfReader r(buf);
    EXPECT_TRUE(read_encoded_pointer(r, cx0, DW_EH_PE_textrel | DW_EH_PE_udata4).is_none());
  }
  // funcrel: from the function start, which must be known.
  {
    DwarfReader r(buf);
    EXPECT_EQ(read_encoded_pointer(r, cx, DW_EH_PE_funcrel | DW_EH_PE_uleb128).unwrap(), 0x5030u);
    EHContext no_start = context(0, 0, &bases);
    DwarfReader r2(buf);
    EXPECT_TRUE(read_encoded_pointer(r2, no_start, DW_EH_PE_funcrel | DW_EH_PE_uleb128).is_none());
  }
  // aligned: the position is rounded up to 8, then an absolute pointer.
  put64(8, 0xabcdef);
  {
    DwarfReader r(buf + 3);
    EXPECT_EQ(read_encoded_pointer(r, cx, DW_EH_PE_aligned).unwrap(), 0xabcdefu);
    EXPECT_EQ(r.ptr(), buf + 16);
  }
  // indirect: the computed address holds the pointer.
  static const usize target = 0xfeedface;
  put64(16, reinterpret_cast<std::uint64_t>(&target));
  {
    DwarfReader r(buf + 16);
    EXPECT_EQ(read_encoded_pointer(r, cx, DW_EH_PE_indirect | DW_EH_PE_absptr).unwrap(), target);
    std::int32_t rel = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(buf + 16) -
                                                 reinterpret_cast<std::intptr_t>(buf + 24));
    put32(24, rel);
    DwarfReader r2(buf + 24);
    EXPECT_EQ(
        read_encoded_pointer(r2, cx, DW_EH_PE_indirect | DW_EH_PE_pcrel | DW_EH_PE_sdata4).unwrap(),
        reinterpret_cast<usize>(&target));
  }
  // omit and unknown applications fail.
  for (u8 bad : {u8(DW_EH_PE_omit), u8(0x60), u8(0x70), u8(0x63)}) {
    DwarfReader r(buf);
    EXPECT_TRUE(read_encoded_pointer(r, cx, bad).is_none()) << int(bad);
  }
}

// ---- the table walk on hand-built tables -------------------------------

// Appends `v` in the value format of `enc` (low nibble).
void put(std::vector<u8>& out, u8 enc, std::uint64_t v) {
  auto raw = [&](int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
  };
  switch (enc & 0x0f) {
    case DW_EH_PE_absptr:
    case DW_EH_PE_udata8:
    case DW_EH_PE_sdata8: raw(8); break;
    case DW_EH_PE_udata2:
    case DW_EH_PE_sdata2: raw(2); break;
    case DW_EH_PE_udata4:
    case DW_EH_PE_sdata4: raw(4); break;
    case DW_EH_PE_uleb128:
    case DW_EH_PE_sleb128:  // the values used here are small and positive
      do {
        u8 b = v & 0x7f;
        v >>= 7;
        if (v != 0 || (enc == DW_EH_PE_sleb128 && (b & 0x40))) b |= 0x80;
        out.push_back(b);
      } while (out.back() & 0x80);
      break;
    default: ADD_FAILURE() << "encoding " << int(enc);
  }
}

struct Site {
  std::uint64_t start, len, lpad, action;
};

// An LSDA: omitted landing-pad base and type table, the call sites in
// encoding `enc`, then the action table (filters +1 at offset 0, -1 at 2,
// 0 at 4).
std::vector<u8> lsda_with(u8 enc, const std::vector<Site>& sites) {
  std::vector<u8> table;
  for (const Site& s : sites) {
    put(table, enc, s.start);
    put(table, enc, s.len);
    put(table, enc, s.lpad);
    put(table, DW_EH_PE_uleb128, s.action);
  }
  std::vector<u8> out{0xff, 0xff, enc};
  put(out, DW_EH_PE_uleb128, table.size());
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), {0x01, 0x00, 0x7f, 0x00, 0x00, 0x00});
  return out;
}

const std::vector<Site> SITES = {
    {0x10, 0x10, 0x40, 0},  // cleanup only
    {0x20, 0x10, 0x00, 1},  // no landing pad, despite an action
    {0x30, 0x10, 0x50, 1},  // filter +1: catch
    {0x40, 0x10, 0x60, 3},  // filter -1: filter
    {0x50, 0x10, 0x70, 5},  // filter 0: cleanup
    // 0x60 onwards: not covered
};

TEST(FindEhAction, EveryCallSiteEncodingAndAction) {
  const usize F = 0x400000;
  struct Probe {
    usize offset;
    EHAction expected;
  } probes[] = {
      {0x08, {Kind::Terminate, 0}},      {0x10, {Kind::Cleanup, F + 0x40}},
      {0x1f, {Kind::Cleanup, F + 0x40}}, {0x25, {Kind::None, 0}},
      {0x30, {Kind::Catch, F + 0x50}},   {0x4f, {Kind::Filter, F + 0x60}},
      {0x55, {Kind::Cleanup, F + 0x70}}, {0x60, {Kind::Terminate, 0}},
  };
  for (u8 enc : {DW_EH_PE_absptr, DW_EH_PE_uleb128, DW_EH_PE_udata2, DW_EH_PE_udata4,
                 DW_EH_PE_udata8, DW_EH_PE_sleb128, DW_EH_PE_sdata2, DW_EH_PE_sdata4,
                 DW_EH_PE_sdata8}) {
    std::vector<u8> lsda = lsda_with(enc, SITES);
    for (const Probe& p : probes) {
      Bases b;
      auto a = find_eh_action(lsda.data(), context(F + p.offset, F, &b));
      ASSERT_TRUE(a.is_some()) << int(enc);
      EXPECT_EQ(a.unwrap(), p.expected) << "encoding " << int(enc) << " offset " << p.offset;
    }
  }
}

TEST(FindEhAction, LandingPadBases) {
  const usize F = 0x400000;
  Bases b;
  // No table at all: nothing to do.
  EXPECT_EQ(find_eh_action(nullptr, context(F, F, &b)).unwrap(), (EHAction{Kind::None, 0}));

  // A pc-relative 4-byte signed base, read relative to its own position.
  std::vector<u8> lsda{DW_EH_PE_pcrel | DW_EH_PE_sdata4, 0, 0, 0, 0, 0xff, DW_EH_PE_uleb128};
  std::vector<u8> sites;
  put(sites, DW_EH_PE_uleb128, 0x10);
  put(sites, DW_EH_PE_uleb128, 0x10);
  put(sites, DW_EH_PE_uleb128, 0x8);
  put(sites, DW_EH_PE_uleb128, 0);
  lsda.push_back(static_cast<u8>(sites.size()));
  lsda.insert(lsda.end(), sites.begin(), sites.end());
  std::int32_t delta = -0x100;
  std::memcpy(lsda.data() + 1, &delta, 4);
  usize base = reinterpret_cast<usize>(lsda.data() + 1) - 0x100;
  EXPECT_EQ(find_eh_action(lsda.data(), context(F + 0x18, F, &b)).unwrap(),
            (EHAction{Kind::Cleanup, base + 0x8}));

  // An absolute base.
  std::vector<u8> abs{DW_EH_PE_absptr};
  put(abs, DW_EH_PE_absptr, 0x900000);
  abs.insert(abs.end(), {0xff, DW_EH_PE_uleb128, static_cast<u8>(sites.size())});
  abs.insert(abs.end(), sites.begin(), sites.end());
  EXPECT_EQ(find_eh_action(abs.data(), context(F + 0x10, F, &b)).unwrap(),
            (EHAction{Kind::Cleanup, 0x900008}));

  // A type table is skipped, not examined.
  std::vector<u8> typed{0xff, DW_EH_PE_pcrel | DW_EH_PE_sdata4, 0x85, 0x01, DW_EH_PE_uleb128,
                        static_cast<u8>(sites.size())};
  typed.insert(typed.end(), sites.begin(), sites.end());
  EXPECT_EQ(find_eh_action(typed.data(), context(F + 0x10, F, &b)).unwrap(),
            (EHAction{Kind::Cleanup, F + 0x8}));
}

TEST(FindEhAction, MalformedTables) {
  const usize F = 0x400000;
  Bases b;
  // Call-site encoding with an application part: the first record fails...
  std::vector<u8> pcrel_sites = lsda_with(DW_EH_PE_uleb128, SITES);
  pcrel_sites[2] = DW_EH_PE_pcrel | DW_EH_PE_uleb128;
  EXPECT_TRUE(find_eh_action(pcrel_sites.data(), context(F + 0x10, F, &b)).is_none());
  // ...and with an empty table the call is simply not covered.
  std::vector<u8> empty{0xff, 0xff, DW_EH_PE_pcrel | DW_EH_PE_uleb128, 0x00};
  EXPECT_EQ(find_eh_action(empty.data(), context(F + 0x10, F, &b)).unwrap(),
            (EHAction{Kind::Terminate, 0}));
  // An unknown value format in the call sites or the landing-pad base.
  std::vector<u8> bad_format = lsda_with(DW_EH_PE_uleb128, SITES);
  bad_format[2] = 0x05;
  EXPECT_TRUE(find_eh_action(bad_format.data(), context(F + 0x10, F, &b)).is_none());
  std::vector<u8> bad_base{0x60, 0, 0, 0, 0, 0xff, DW_EH_PE_uleb128, 0x00};
  EXPECT_TRUE(find_eh_action(bad_base.data(), context(F + 0x10, F, &b)).is_none());
}

TEST(InterpretCsAction, IndexAndFilter) {
  const u8 actions[] = {0x01, 0x00, 0x7f, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00};
  EXPECT_EQ(interpret_cs_action(actions, 0, 9), (EHAction{Kind::Cleanup, 9}));
  EXPECT_EQ(interpret_cs_action(actions, 1, 9), (EHAction{Kind::Catch, 9}));
  EXPECT_EQ(interpret_cs_action(actions, 3, 9), (EHAction{Kind::Filter, 9}));
  EXPECT_EQ(interpret_cs_action(actions, 5, 9), (EHAction{Kind::Cleanup, 9}));
  EXPECT_EQ(interpret_cs_action(actions, 7, 9), (EHAction{Kind::Catch, 9}));  // 128, two bytes
}

// ---- the routine on real compiler output --------------------------------

enum class Mode { Panic, Raise, Forced, Probe };
Mode g_mode;
std::vector<int> g_notes;
int g_cleanups;
_Unwind_Reason_Code g_raise_result;

// A foreign exception of the tests' own class.
struct TestException {
  _Unwind_Exception header;
};
void test_exception_cleanup(_Unwind_Reason_Code, _Unwind_Exception*) { ++g_cleanups; }
TestException g_exception;
_Unwind_Exception* fresh_exception() {
  std::memset(&g_exception, 0, sizeof g_exception);
  g_exception.header.exception_class = 0x5445535400435858ull;  // "XXC\0TEST"
  g_exception.header.exception_cleanup = &test_exception_cleanup;
  return &g_exception.header;
}

// The forced unwind stops (longjmp) at the frame of forced_boundary.
jmp_buf g_boundary_jmp;
usize g_boundary_cfa;
_Unwind_Reason_Code stop_at_boundary(int, _Unwind_Action actions, _Unwind_Exception_Class,
                                     _Unwind_Exception*, _Unwind_Context* ctx, void*) {
  if ((actions & _UA_END_OF_STACK) || _Unwind_GetCFA(ctx) > g_boundary_cfa) longjmp(g_boundary_jmp, 1);
  return _URC_NO_REASON;
}

// Phase-1 verdicts (and the table walk's kind) of the fixture frames.
struct Verdict {
  usize func;
  _Unwind_Reason_Code search, cleanup, forced;
  Kind kind;
  usize lpad;
};
std::vector<Verdict> g_verdicts;

const usize FIXTURES[] = {reinterpret_cast<usize>(&fx_cleanup),
                          reinterpret_cast<usize>(&fx_catch_all),
                          reinterpret_cast<usize>(&fx_catch_int),
                          reinterpret_cast<usize>(&fx_filter),
                          reinterpret_cast<usize>(&fx_filter_cleanup),
                          reinterpret_cast<usize>(&fx_noexcept)};

_Unwind_Reason_Code probe_frame(_Unwind_Context* ctx, void*) {
  usize start = _Unwind_GetRegionStart(ctx);
  for (usize f : FIXTURES) {
    if (f != start) continue;
    Verdict v{f, {}, {}, {}, Kind::None, 0};
    _Unwind_Exception* ex = fresh_exception();
    v.search = tova_eh_personality(1, _UA_SEARCH_PHASE, ex->exception_class, ex, ctx);
    int before = 0;
    usize ip = _Unwind_GetIPInfo(ctx, &before);
    Bases none;
    EHContext cx{before ? ip : ip - 1, start, &text_of, &data_of, &none};
    EHAction a = find_eh_action(static_cast<const u8*>(_Unwind_GetLanguageSpecificData(ctx)), cx)
                     .unwrap();
    v.kind = a.kind;
    v.lpad = a.landing_pad;
    // Phase-2 verdicts that install nothing (the walk's context must stay
    // intact): a frame not covered, and a filter during a forced unwind.
    if (a.kind == Kind::Terminate)
      v.cleanup = tova_eh_personality(1, _UA_CLEANUP_PHASE, ex->exception_class, ex, ctx);
    if (a.kind == Kind::Filter || a.kind == Kind::Terminate)
      v.forced = tova_eh_personality(1, static_cast<_Unwind_Action>(_UA_CLEANUP_PHASE | _UA_FORCE_UNWIND),
                                     ex->exception_class, ex, ctx);
    g_verdicts.push_back(v);
    // The version is checked first.
    EXPECT_EQ(tova_eh_personality(2, _UA_SEARCH_PHASE, ex->exception_class, ex, ctx),
              _URC_FATAL_PHASE1_ERROR);
  }
  return _URC_NO_REASON;
}

}  // namespace

extern "C" void fx_note(int event) { g_notes.push_back(event); }

extern "C" void fx_throw(int) {
  switch (g_mode) {
    case Mode::Panic: ktl::panic("through the fixture");
    case Mode::Raise: g_raise_result = _Unwind_RaiseException(fresh_exception()); return;
    case Mode::Forced:
      g_raise_result = _Unwind_ForcedUnwind(fresh_exception(), &stop_at_boundary, nullptr);
      return;
    case Mode::Probe: _Unwind_Backtrace(&probe_frame, nullptr); return;
  }
}

namespace {

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ktl::set_hook([](const ktl::PanicHookInfo&) {});
    g_notes.clear();
    g_cleanups = 0;
    g_raise_result = _URC_NO_REASON;
    g_verdicts.clear();
  }
  void TearDown() override { (void)ktl::take_hook(); }
};

TEST_F(Fixture, SearchPhaseVerdictsOfCompiledFrames) {
  g_mode = Mode::Probe;
  fx_cleanup(0);
  fx_catch_all(0);
  fx_catch_int(0);
  fx_filter(0);
  fx_filter_cleanup(0);
  fx_noexcept(0);
  struct Expect {
    usize func;
    _Unwind_Reason_Code search;
    Kind kind;
  } expected[] = {
      {FIXTURES[0], _URC_CONTINUE_UNWIND, Kind::Cleanup},
      {FIXTURES[1], _URC_HANDLER_FOUND, Kind::Catch},
      {FIXTURES[2], _URC_HANDLER_FOUND, Kind::Catch},
      {FIXTURES[3], _URC_HANDLER_FOUND, Kind::Filter},
      // The first action record's filter is 0: a cleanup, whatever follows.
      {FIXTURES[4], _URC_CONTINUE_UNWIND, Kind::Cleanup},
      // noexcept: g++ emits no call site, so the call is not covered.
      {FIXTURES[5], _URC_FATAL_PHASE1_ERROR, Kind::Terminate},
  };
  ASSERT_EQ(g_verdicts.size(), std::size(expected));
  for (size_t i = 0; i < g_verdicts.size(); ++i) {
    const Verdict& v = g_verdicts[i];
    EXPECT_EQ(v.func, expected[i].func) << i;
    EXPECT_EQ(v.search, expected[i].search) << i;
    EXPECT_EQ(v.kind, expected[i].kind) << i;
    if (v.kind != Kind::Terminate) {
      EXPECT_GT(v.lpad, v.func) << i;
    }
  }
  EXPECT_EQ(g_verdicts[5].cleanup, _URC_FATAL_PHASE2_ERROR);
  EXPECT_EQ(g_verdicts[5].forced, _URC_FATAL_PHASE2_ERROR);
  EXPECT_EQ(g_verdicts[3].forced, _URC_CONTINUE_UNWIND);  // filters are skipped when forced
}

TEST_F(Fixture, PanicRunsCompiledCleanupsAndIsCaught) {
  g_mode = Mode::Panic;
  auto r = ktl::catch_unwind([] { fx_cleanup_outer(0); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(ktl::payload_as_str(std::move(r).unwrap_err().as_ref()), ktl::str("through the fixture"));
  EXPECT_EQ(g_notes, (std::vector<int>{1, 2}));
}

TEST_F(Fixture, ForeignExceptionCaughtByCompiledCatchAll) {
  g_mode = Mode::Raise;
  EXPECT_EQ(fx_catch_all(0), 1);
  EXPECT_EQ(g_notes, (std::vector<int>{4, 3}));
  EXPECT_EQ(g_cleanups, 1);  // __cxa_end_catch deleted it
}

[[gnu::noinline]] int forced_boundary(void (*body)()) {
  g_boundary_cfa = reinterpret_cast<usize>(__builtin_frame_address(0));
  if (setjmp(g_boundary_jmp) != 0) return 1;
  body();
  return 0;
}

TEST_F(Fixture, NoexceptFrameStopsTheSearch) {
#ifdef KTL_SANITIZED_THREAD
  GTEST_SKIP() << "ThreadSanitizer gives every call in the noexcept frame a clean-up of "
                  "its own, so the frame's unwind tables are not the ones this checks";
#endif
  g_mode = Mode::Raise;
  fx_noexcept(0);
  EXPECT_EQ(g_raise_result, _URC_FATAL_PHASE1_ERROR);
  EXPECT_EQ(g_notes, (std::vector<int>{5}));  // the normal exit ran, nothing unwound
  g_notes.clear();
  g_mode = Mode::Forced;
  EXPECT_EQ(forced_boundary([] { fx_noexcept(0); }), 0);
  EXPECT_EQ(g_raise_result, _URC_FATAL_PHASE2_ERROR);
  EXPECT_EQ(g_notes, (std::vector<int>{5}));
}

TEST_F(Fixture, ForcedUnwindRunsCleanupsAndCatchesButSkipsFilters) {
  g_mode = Mode::Forced;
  EXPECT_EQ(forced_boundary([] { fx_cleanup_outer(0); }), 1);
  EXPECT_EQ(g_notes, (std::vector<int>{1, 2}));

  g_notes.clear();
  EXPECT_EQ(forced_boundary([] { fx_filter_cleanup(0); }), 1);
  EXPECT_EQ(g_notes, (std::vector<int>{7}));

  // A filter frame is skipped: had its landing pad run, it would have
  // called the unexpected handler.
  g_notes.clear();
  EXPECT_EQ(forced_boundary([] { fx_filter(0); }), 1);
  EXPECT_TRUE(g_notes.empty());

  // A catch still gets its landing pad: the catch-all swallows the unwind.
  g_notes.clear();
  g_cleanups = 0;
  EXPECT_EQ(forced_boundary([] { EXPECT_EQ(fx_catch_all(0), 1); }), 0);
  EXPECT_EQ(g_notes, (std::vector<int>{4, 3}));
  EXPECT_EQ(g_cleanups, 1);
}

TEST_F(Fixture, LandingPadGetsTheExceptionInRaxAndZeroInRdx) {
  std::uintptr_t regs[2] = {0xdead, 0xbeef};
  void* ex = fx_lpad_regs([](void*) { ktl::panic("regs"); }, nullptr, regs);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(regs[0], reinterpret_cast<std::uintptr_t>(ex));
  EXPECT_EQ(regs[1], 0u);
  ktl::BoxAny payload = ktl::panicking::catch_cleanup(ex);
  EXPECT_EQ(ktl::payload_as_str(payload.as_ref()), ktl::str("regs"));

  regs[0] = regs[1] = 7;
  EXPECT_EQ(fx_lpad_regs([](void*) {}, nullptr, regs), nullptr);
  EXPECT_EQ(regs[0], 7u);  // the landing pad did not run
}

}  // namespace
