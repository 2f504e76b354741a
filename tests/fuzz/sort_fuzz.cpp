// Sorting with a comparator driven by the input. Consistent comparators
// (by key, or by key in reverse) must give what std::stable_sort gives for
// the stable sort and the same key order for the unstable one. A
// comparator that answers from the input bytes (no order at all) or that
// panics after a given number of calls may leave any order, but every
// element must be there exactly once afterwards, and an element type with
// its own move operations must be moved, never copied or destroyed twice.
#include <algorithm>
#include <compare>
#include <string>
#include <vector>

#include "ktl/foundation/slice/sort.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

// Trivially relocatable: sorted by its bytes.
struct Plain {
  ktl::u16 key;
  ktl::u32 id;
};

// Not relocatable: sorted through pointers and moved by its constructor; a
// destroyed or moved-from element holds a marker that the check sees.
struct Owned {
  ktl::u16 key;
  std::string id;  // the id in decimal, long enough to live on the heap
  Owned(ktl::u16 k, ktl::u32 i) : key(k), id(std::to_string(i) + std::string(20, '.')) {}
  Owned(Owned&& o) noexcept : key(o.key), id(std::move(o.id)) { o.id = "moved"; }
  Owned& operator=(Owned&& o) noexcept {
    key = o.key;
    id = std::move(o.id);
    o.id = "moved";
    return *this;
  }
  Owned(const Owned&) = delete;
  ~Owned() { id = "destroyed"; }
  ktl::u32 num() const { return ktl::u32(std::stoul(id)); }
};

ktl::u32 id_of(const Plain& p) { return p.id; }
ktl::u32 id_of(const Owned& o) { return o.num(); }

enum class Mode { ByKey, ByKeyReversed, FromInput, PanicAfter };

template <class E>
void run(Mode mode, bool stable, const std::vector<ktl::u16>& keys, FuzzedDataProvider& in) {
  std::vector<E> v;
  v.reserve(keys.size());
  for (ktl::u32 i = 0; i < keys.size(); ++i) v.emplace_back(keys[i], i);
  std::string answers = in.ConsumeRandomLengthString(4096);
  size_t calls = 0, limit = in.ConsumeIntegralInRange<size_t>(0, 4 * keys.size() + 4);
  auto cmp = [&](const E& a, const E& b) -> std::weak_ordering {
    ++calls;
    switch (mode) {
      case Mode::ByKey: return a.key <=> b.key;
      case Mode::ByKeyReversed: return b.key <=> a.key;
      case Mode::FromInput: {
        unsigned char c = answers.empty() ? 0 : answers[calls % answers.size()];
        return c % 3 == 0 ? std::weak_ordering::less : c % 3 == 1 ? std::weak_ordering::equivalent
                                                                   : std::weak_ordering::greater;
      }
      case Mode::PanicAfter:
        if (calls > limit) ktl::panicking::panic("comparator gives up");
        return a.key <=> b.key;
    }
    return std::weak_ordering::equivalent;
  };
  auto r = ktl::catch_unwind([&] {
    if (stable) ktl::sort_by(v, cmp);
    else ktl::sort_unstable_by(v, cmp);
  });
  bool unwound = r.is_err();
  FUZZ_CHECK(!unwound || mode == Mode::PanicAfter || mode == Mode::FromInput);

  std::vector<ktl::u32> ids;
  for (const E& e : v) ids.push_back(id_of(e));  // "moved"/"destroyed" fails stoul: a crash
  std::vector<ktl::u32> sorted_ids = ids;
  std::sort(sorted_ids.begin(), sorted_ids.end());
  for (ktl::u32 i = 0; i < sorted_ids.size(); ++i) FUZZ_CHECK(sorted_ids[i] == i);
  for (const E& e : v) FUZZ_CHECK(e.key == keys[id_of(e)]);

  if (mode == Mode::ByKey || mode == Mode::ByKeyReversed) {
    std::vector<ktl::u32> want(keys.size());
    for (ktl::u32 i = 0; i < want.size(); ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&](ktl::u32 a, ktl::u32 b) {
      return mode == Mode::ByKey ? keys[a] < keys[b] : keys[b] < keys[a];
    });
    if (stable) {
      FUZZ_CHECK(ids == want);
    } else {
      for (size_t i = 0; i < ids.size(); ++i) FUZZ_CHECK(keys[ids[i]] == keys[want[i]]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    ktl::set_hook([](const ktl::PanicHookInfo&) {});
    return true;
  }();
  (void)quiet;
  FuzzedDataProvider in(data, size);
  Mode mode = static_cast<Mode>(in.ConsumeIntegralInRange<int>(0, 3));
  bool stable = in.ConsumeBool(), owned = in.ConsumeBool();
  // Few distinct keys make ties common, which is where stability shows.
  ktl::u16 spread = in.ConsumeIntegralInRange<ktl::u16>(1, 1000);
  size_t n = in.ConsumeIntegralInRange<size_t>(0, 3000);
  std::vector<ktl::u16> keys;
  for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i)
    keys.push_back(in.ConsumeIntegral<ktl::u16>() % spread);
  if (owned) run<Owned>(mode, stable, keys, in);
  else run<Plain>(mode, stable, keys, in);
  return 0;
}
