// BTreeMap against std::map under an input-driven sequence of operations:
// insert, remove, get, entry, pop_first/pop_last, range (both directions),
// clone and the iterators, with the whole content compared now and then
// and at the end. Keys are small so that nodes fill, split and merge.
#include <map>
#include <vector>

#include "ktl/heap/collections/btree/map.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using Map = ktl::collections::BTreeMap<ktl::u16, ktl::u32>;
using Ref = std::map<ktl::u16, ktl::u32>;

void same(const Map& m, const Ref& r) {
  FUZZ_CHECK(m.len() == r.size());
  auto it = r.begin();
  for (auto [k, v] : m.iter()) {
    FUZZ_CHECK(it != r.end() && it->first == k && it->second == v);
    ++it;
  }
  FUZZ_CHECK(it == r.end());
  auto rit = r.rbegin();
  auto back = m.iter();
  while (auto kv = back.next_back()) {
    FUZZ_CHECK(rit != r.rend() && rit->first == kv.unwrap().first && rit->second == kv.unwrap().second);
    ++rit;
  }
  FUZZ_CHECK(rit == r.rend());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Map m;
  Ref r;
  ktl::u32 stamp = 0;
  while (in.remaining_bytes() > 0) {
    ktl::u16 k = in.ConsumeIntegralInRange<ktl::u16>(0, 600);
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1:
      case 2: {
        auto old = m.insert(k, ++stamp);
        auto ref_old = r.find(k);
        FUZZ_CHECK(old.is_some() == (ref_old != r.end()));
        if (old.is_some()) FUZZ_CHECK(old.unwrap() == ref_old->second);
        r[k] = stamp;
        break;
      }
      case 3:
      case 4: {
        auto got = m.remove(k);
        auto want = r.find(k);
        FUZZ_CHECK(got.is_some() == (want != r.end()));
        if (want != r.end()) {
          FUZZ_CHECK(got.unwrap() == want->second);
          r.erase(want);
        }
        break;
      }
      case 5: {
        auto got = m.get(k);
        auto want = r.find(k);
        FUZZ_CHECK(got.is_some() == (want != r.end()));
        if (got.is_some()) FUZZ_CHECK(got.unwrap() == want->second);
        FUZZ_CHECK(m.contains_key(k) == (want != r.end()));
        break;
      }
      case 6: {
        ktl::u32& v = m.entry(k).or_insert(++stamp);
        v += 1;
        auto [it, fresh] = r.emplace(k, stamp);
        (void)fresh;
        it->second += 1;
        break;
      }
      case 7: {
        bool first = in.ConsumeBool();
        auto got = first ? m.pop_first() : m.pop_last();
        FUZZ_CHECK(got.is_some() == !r.empty());
        if (!r.empty()) {
          auto want = first ? r.begin() : std::prev(r.end());
          FUZZ_CHECK(got.unwrap().first == want->first && got.unwrap().second == want->second);
          r.erase(want);
        }
        break;
      }
      case 8: {
        ktl::u16 hi = in.ConsumeIntegralInRange<ktl::u16>(k, 600);
        bool lo_in = in.ConsumeBool(), hi_in = in.ConsumeBool();
        if (k == hi && !lo_in && !hi_in) break;  // an empty excluded range panics by contract
        using B = ktl::collections::Bound<ktl::u16>;
        auto range = m.range(lo_in ? B::included(k) : B::excluded(k), hi_in ? B::included(hi) : B::excluded(hi));
        std::vector<std::pair<ktl::u16, ktl::u32>> got, want;
        bool from_back = in.ConsumeBool();
        while (auto kv = from_back ? range.next_back() : range.next()) got.emplace_back(kv.unwrap().first, kv.unwrap().second);
        if (from_back) std::reverse(got.begin(), got.end());
        for (auto& [rk, rv] : r)
          if ((lo_in ? rk >= k : rk > k) && (hi_in ? rk <= hi : rk < hi)) want.emplace_back(rk, rv);
        FUZZ_CHECK(got == want);
        break;
      }
      case 9: {
        if (in.ConsumeBool()) {
          Map copy = m.clone();
          same(copy, r);
          m = std::move(copy);
        } else {
          same(m, r);
        }
        break;
      }
    }
  }
  same(m, r);
  return 0;
}
