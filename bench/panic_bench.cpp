// catch_unwind around a closure that returns, against calling it directly;
// a caught literal panic (no-op hook), against a C++ throw/catch of an int
// (thrown from one function down, and from as deep as the panic's frames).
#include <cstdint>

#include "bench/support/pair.hpp"
#include "ktl/system/panic.hpp"

namespace {

// Some work for the closure: a 64-step hash, about what a small callback does.
[[gnu::noinline]] std::uint64_t work(std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (int i = 0; i < 64; ++i) h = (h ^ static_cast<std::uint64_t>(i)) * 0x100000001b3ull;
  return h;
}

void ktl_catch_ok(benchmark::State& state) {
  std::uint64_t expected = work(1);
  std::uint64_t seed = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seed);
    auto r = ktl::catch_unwind([&] { return work(seed); });
    if (!r.is_ok() || r.ok_ref() != expected) [[unlikely]] {
      state.SkipWithError("wrong result");
      break;
    }
  }
}
void direct_call(benchmark::State& state) {
  std::uint64_t expected = work(1);
  std::uint64_t seed = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seed);
    std::uint64_t v = work(seed);
    benchmark::DoNotOptimize(v);
    if (v != expected) [[unlikely]] {
      state.SkipWithError("wrong result");
      break;
    }
  }
}

[[gnu::noinline]] void panic_literal() { ktl::panicking::panic("literal message"); }
[[gnu::noinline]] void throw_int() { throw 7; }
// As many frames between the throw and the catch as a caught panic has
// (the marker frame of the panic machinery, catch_unwind's two frames).
[[gnu::noinline]] void throw_int_2() {
  throw_int();
  benchmark::ClobberMemory();
}
[[gnu::noinline]] void throw_int_3() {
  throw_int_2();
  benchmark::ClobberMemory();
}

void ktl_panic_catch(benchmark::State& state) {
  ktl::set_hook([](const ktl::PanicHookInfo&) {});
  for (auto _ : state) {
    auto r = ktl::catch_unwind([] { panic_literal(); });
    if (r.is_ok()) [[unlikely]] {
      state.SkipWithError("not caught");
      break;
    }
    const ktl::str* s = r.unwrap_err().downcast_ref<ktl::str>();
    if (s == nullptr || s->len() != 15) [[unlikely]] {
      state.SkipWithError("wrong payload");
      break;
    }
  }
  (void)ktl::take_hook();
}
void cpp_throw_catch(benchmark::State& state) {
  for (auto _ : state) {
    int caught = 0;
    try {
      throw_int();
    } catch (int v) {
      caught = v;
    }
    if (caught != 7) [[unlikely]] {
      state.SkipWithError("not caught");
      break;
    }
  }
}

void cpp_throw_catch_same_depth(benchmark::State& state) {
  for (auto _ : state) {
    int caught = 0;
    try {
      throw_int_3();
    } catch (int v) {
      caught = v;
    }
    if (caught != 7) [[unlikely]] {
      state.SkipWithError("not caught");
      break;
    }
  }
}

}  // namespace

KTL_BENCH_PAIR(catch_unwind_returning, ktl, ktl_catch_ok);
KTL_BENCH_PAIR(catch_unwind_returning, direct, direct_call);
KTL_BENCH_PAIR(panic_catch_literal, ktl, ktl_panic_catch);
KTL_BENCH_PAIR(panic_catch_literal, cpp, cpp_throw_catch);
KTL_BENCH_PAIR(panic_catch_literal, cpp_same_depth, cpp_throw_catch_same_depth);
