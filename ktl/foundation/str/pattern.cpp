#include "ktl/foundation/str/pattern.hpp"
#include "ktl/foundation/str/split.hpp"

#include <emmintrin.h>

#include <cstring>
#include <string_view>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/slice/memchr.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::pattern {

namespace {
constexpr usize USIZE_MAX = static_cast<usize>(-1);

// Short ranges use a plain loop and longer ones the slice search. The index is relative to p, so
// callers add their own offset.
Option<usize> find_byte(u8 x, const u8* p, usize n) {
  if (n >= 16) return slice::memchr_aligned(x, Slice<const u8>(p, n));
  for (usize i = 0; i < n; ++i)
    if (p[i] == x) return i;
  return None;
}
Option<usize> rfind_byte(u8 x, const u8* p, usize n) {
  if (n >= 16) return slice::memrchr(x, Slice<const u8>(p, n));
  for (usize i = n; i > 0; --i)
    if (p[i - 1] == x) return i - 1;
  return None;
}

// Steps `step()` until a step of kind `k`; None once the search is done.
template <class Step>
Option<Match> first_step(SearchStep::Kind k, Step step) {
  for (;;) {
    SearchStep s = step();
    if (s.kind == k) return Match(s.start, s.end);
    if (s.is_done()) return None;
  }
}
}  // namespace

// ---- CharSearcher ----

CharSearcher::CharSearcher(str haystack, char32_t needle)
    : haystack_(haystack), needle_(needle), finger_(0), finger_back_(haystack.len()) {
  // The encoded needle is kept so that match-only searches can compare bytes without decoding the
  // haystack.
  utf8_size_ = static_cast<u8>(char_::encode_utf8_raw(needle, utf8_encoded_));
}

SearchStep CharSearcher::next() {
  const u8* base = haystack_.begin();
  const u8* p = base + finger_;
  usize old = finger_;
  // Decoding stops at the back finger, so a character already taken from the back is not reported
  // again from the front.
  Option<u32> c = ::ktl::detail::next_code_point(p, base + finger_back_);
  if (c.is_none()) return SearchStep::done();
  finger_ = static_cast<usize>(p - base);
  if (c.unwrap_unchecked() == static_cast<u32>(needle_)) return SearchStep::match(old, finger_);
  return SearchStep::reject(old, finger_);
}

// Looks for the needle's last byte, because stepping past that byte also steps past the whole
// character. For é (C3 A9) in "aé" the byte A9 is found at index 2, the finger becomes 3 and the
// match is 1 to 3.
Option<Match> CharSearcher::next_match() {
  const u8* base = haystack_.begin();
  u8 last_byte = utf8_encoded_[utf8_size_ - 1];
  for (;;) {
    Option<usize> idx = find_byte(last_byte, base + finger_, finger_back_ - finger_);
    if (idx.is_none()) {
      // Closing the window makes later calls in either direction end at once.
      finger_ = finger_back_;
      return None;
    }
    finger_ += idx.unwrap_unchecked() + 1;
    // A last byte found too near the start has no room for the bytes before it, and the
    // subtraction below would wrap around.
    if (finger_ >= utf8_size_) {
      usize found = finger_ - utf8_size_;
      // The last byte alone proves little: © (C2 A9) ends in the same byte as é (C3 A9). On a
      // mismatch the finger is already past that byte, so the loop goes on.
      if (std::memcmp(base + found, utf8_encoded_, utf8_size_) == 0) return Match(found, finger_);
    }
  }
}

Option<Match> CharSearcher::next_reject() {
  return first_step(SearchStep::Kind::Reject, [this] { return next(); });
}

SearchStep CharSearcher::next_back() {
  const u8* base = haystack_.begin();
  const u8* p = base + finger_back_;
  usize old = finger_back_;
  // The front finger is the lower bound, which keeps the two ends from overlapping.
  Option<u32> c = ::ktl::detail::next_code_point_reverse(base + finger_, p);
  if (c.is_none()) return SearchStep::done();
  finger_back_ = static_cast<usize>(p - base);
  if (c.unwrap_unchecked() == static_cast<u32>(needle_)) return SearchStep::match(finger_back_, old);
  return SearchStep::reject(finger_back_, old);
}

Option<Match> CharSearcher::next_match_back() {
  const u8* base = haystack_.begin();
  u8 last_byte = utf8_encoded_[utf8_size_ - 1];
  // The distance from the last byte of the encoded needle back to its first.
  usize shift = utf8_size_ - 1;
  for (;;) {
    Option<usize> idx = rfind_byte(last_byte, base + finger_, finger_back_ - finger_);
    if (idx.is_none()) {
      finger_back_ = finger_;
      return None;
    }
    usize index = finger_ + idx.unwrap_unchecked();
    // Without this test the start of the candidate would wrap below zero.
    if (index >= shift) {
      usize found = index - shift;
      if (std::memcmp(base + found, utf8_encoded_, utf8_size_) == 0) {
        finger_back_ = found;
        return Match(found, found + utf8_size_);
      }
    }
    // Leaves the tried byte outside the window; otherwise the next search would find the same
    // index again.
    finger_back_ = index;
  }
}

Option<Match> CharSearcher::next_reject_back() {
  return first_step(SearchStep::Kind::Reject, [this] { return next_back(); });
}

// ---- StrSearcher ----

namespace {
// The maximal suffix of the bytes `at(0) .. at(n - 1)` under the byte order
// (or its reverse when order_greater): its start and its period. Stops as
// soon as the period reaches `stop_period` (0: never, a period is at least 1).
template <class At>
std::pair<usize, usize> maximal_suffix_of(usize n, bool order_greater, usize stop_period, At at) {
  // left starts the best suffix so far, right starts its rival, and offset counts the bytes in
  // which the two agree. For "aab" in plain order the result is start 2 and period 1; in reversed
  // order it is start 0 and period 3.
  usize left = 0, right = 1, offset = 0, period = 1;
  while (right + offset < n) {
    u8 a = at(right + offset);
    u8 b = at(left + offset);
    if ((a < b && !order_greater) || (a > b && order_greater)) {
      // the suffix is smaller: the period is everything up to here
      right += offset + 1;
      offset = 0;
      period = right - left;
    } else if (a == b) {
      // The rival has repeated one full period, so the comparison moves on by that period and
      // starts again.
      if (offset + 1 == period) {
        right += offset + 1;
        offset = 0;
      } else {
        offset += 1;
      }
    } else {
      // the suffix is larger: start over from here
      left = right;
      right += 1;
      offset = 0;
      period = 1;
    }
    if (period == stop_period) break;
  }
  return {left, period};
}

std::pair<usize, usize> maximal_suffix(const u8* arr, usize n, bool order_greater) {
  return maximal_suffix_of(n, order_greater, 0, [arr](usize i) { return arr[i]; });
}

// The maximal suffix of the reversed needle, stopping once its period
// reaches `known_period`; returns its length.
usize reverse_maximal_suffix(const u8* arr, usize n, usize known_period, bool order_greater) {
  return maximal_suffix_of(n, order_greater, known_period,
                           [arr, n](usize i) { return arr[n - (1 + i)]; })
      .first;
}

// Folds the bytes into 64 bits by their low six bits. Different bytes can share a bit, as 'a' (97)
// and '!' (33) do, so a set bit means "maybe" while a clear bit means "surely absent".
u64 byteset_create(const u8* p, usize n) {
  u64 set = 0;
  for (usize i = 0; i < n; ++i) set |= u64(1) << (p[i] & 63);
  return set;
}
}  // namespace

// Prepares both directions of the two-way search. The needle is cut at a critical position, and
// the search compares the right part before the left; how far it may shift after a mismatch
// follows from the cut and the period.
StrSearcher::StrSearcher(str haystack, str needle)
    : haystack_(haystack), needle_(needle), empty_(needle.is_empty()) {
  if (empty_) {
    en_ = EmptyNeedle{0, haystack.len(), true, true, false};
    return;
  }
  const u8* nd = needle.begin();
  usize n = needle.len();
  auto [crit_false, period_false] = maximal_suffix(nd, n, false);
  auto [crit_true, period_true] = maximal_suffix(nd, n, true);
  usize crit_pos, period;
  // Of the two maximal suffixes, one per byte order, the later start gives the critical position.
  // For "abab" they start at 1 and 0, so the cut is 1 and the period 2.
  if (crit_false > crit_true) {
    crit_pos = crit_false;
    period = period_false;
  } else {
    crit_pos = crit_true;
    period = period_true;
  }
  tw_.crit_pos = crit_pos;
  tw_.position = 0;
  tw_.end = haystack.len();
  // If the left part recurs one period later, the suffix's period holds for the whole needle. In
  // "abab" the 'a' at 0 equals the one at 2; in "aab" the first two bytes differ from "ab", so the
  // long-period case applies.
  if (std::memcmp(nd, nd + period, crit_pos) == 0) {
    // exact period
    usize a = reverse_maximal_suffix(nd, n, period, false);
    usize b = reverse_maximal_suffix(nd, n, period, true);
    // The backward search needs its own cut, found on the reversed needle and converted to an
    // index from the front. For "abab" the longer offset is 1, which gives 3.
    tw_.crit_pos_back = n - (a > b ? a : b);
    tw_.period = period;
    // One period contains every byte value of the needle, since the rest repeats it.
    tw_.byteset = byteset_create(nd, period);
    // Memory is the length of the needle prefix known to match at the current position, and
    // memory_back is the index from which the suffix is known to match. So 0 and the needle length
    // both mean that nothing is known.
    tw_.memory = 0;
    tw_.memory_back = n;
  } else {
    // long period: the memory is not used
    usize larger = crit_pos > n - crit_pos ? crit_pos : n - crit_pos;
    tw_.crit_pos_back = crit_pos;
    // A shift after a mismatch in the left part. "aab" is cut at 2, the larger part is 2 bytes
    // long and the shift is 3.
    tw_.period = larger + 1;
    tw_.byteset = byteset_create(nd, n);
    // This value also marks the long-period case: the step functions read it to choose the
    // template variant, so it must not be overwritten there.
    tw_.memory = USIZE_MAX;
    tw_.memory_back = USIZE_MAX;
  }
}

// With Rejects set, a call returns after the first shift and reports the skipped range; the
// position and memory stay in the state, so the next call resumes there. Without it, the loop runs
// until a match or the end.
template <bool Rejects, bool LongPeriod>
SearchStep StrSearcher::two_way_next() {
  const u8* h = haystack_.begin();
  const u8* nd = needle_.begin();
  const usize n = needle_.len();
  TwoWay& t = tw_;
  usize old_pos = t.position;
  for (;;) {
    // The needle no longer fits in the window. What is left becomes a final reject if such steps
    // are wanted, and closing the window ends the search.
    if (t.position + n > t.end) {
      usize from = old_pos;
      t.position = t.end;
      if (Rejects && from < t.end) return SearchStep::reject(from, t.end);
      return SearchStep::done();
    }
    u8 tail_byte = h[t.position + n - 1];
    if (Rejects && old_pos != t.position) return SearchStep::reject(old_pos, t.position);
    // skip a whole needle length when the last byte cannot be in it
    if (!byteset_contains(tail_byte)) {
      t.position += n;
      if (!LongPeriod) t.memory = 0;
      continue;
    }
    // the right part, from the critical position
    usize start = LongPeriod ? t.crit_pos : (t.crit_pos > t.memory ? t.crit_pos : t.memory);
    bool mismatch = false;
    for (usize i = start; i < n; ++i) {
      if (nd[i] != h[t.position + i]) {
        // The part from the cut up to the mismatch rules out the smaller shifts. With the cut at 1
        // and a mismatch at 3, the needle moves by 3.
        t.position += i - t.crit_pos + 1;
        if (!LongPeriod) t.memory = 0;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    // the left part, downwards
    usize stop = LongPeriod ? 0 : t.memory;
    for (usize i = t.crit_pos; i > stop; --i) {
      if (nd[i - 1] != h[t.position + i - 1]) {
        t.position += t.period;
        // After a shift by one period, the overlap is already known to match: for "abab" that is 4
        // - 2 = 2 bytes, which keeps periodic text from being compared repeatedly.
        if (!LongPeriod) t.memory = n - t.period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize match_pos = t.position;
    // Moves past the whole match, so matches do not overlap: "aa" is found once in "aaa".
    t.position += n;
    if (!LongPeriod) t.memory = 0;
    return SearchStep::match(match_pos, match_pos + n);
  }
}

// The mirror of the forward search: the window shrinks from its end, the left part is compared
// first, and the memory covers a suffix of the needle.
template <bool Rejects, bool LongPeriod>
SearchStep StrSearcher::two_way_next_back() {
  const u8* h = haystack_.begin();
  const u8* nd = needle_.begin();
  const usize n = needle_.len();
  TwoWay& t = tw_;
  usize old_end = t.end;
  for (;;) {
    if (t.end < t.position + n) {
      usize to = old_end;
      t.end = t.position;
      if (Rejects && to > t.position) return SearchStep::reject(t.position, to);
      return SearchStep::done();
    }
    // The first byte of the candidate plays the role that the last byte has in the forward search.
    u8 front_byte = h[t.end - n];
    if (Rejects && old_end != t.end) return SearchStep::reject(t.end, old_end);
    if (!byteset_contains(front_byte)) {
      t.end -= n;
      if (!LongPeriod) t.memory_back = n;
      continue;
    }
    const usize base = t.end - n;
    // the left part, downwards from the backward critical position
    usize crit = LongPeriod ? t.crit_pos_back
                            : (t.crit_pos_back < t.memory_back ? t.crit_pos_back : t.memory_back);
    bool mismatch = false;
    for (usize i = crit; i > 0; --i) {
      if (nd[i - 1] != h[base + i - 1]) {
        // With the backward cut at 3 and a mismatch at byte 0, the end moves down by 3.
        t.end -= t.crit_pos_back - (i - 1);
        if (!LongPeriod) t.memory_back = n;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    // the right part, up to the backward memory
    usize needle_end = LongPeriod ? n : t.memory_back;
    for (usize i = t.crit_pos_back; i < needle_end; ++i) {
      if (nd[i] != h[base + i]) {
        t.end -= t.period;
        // After moving down one period, the needle bytes from index period upwards line up with
        // text that has already matched.
        if (!LongPeriod) t.memory_back = t.period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    t.end -= n;
    if (!LongPeriod) t.memory_back = n;
    return SearchStep::match(base, base + n);
  }
}

SearchStep StrSearcher::next() {
  // An empty needle matches at every character boundary, with the characters between as rejects.
  // For "ab" the steps are match 0, reject 0 to 1, match 1, reject 1 to 2, match 2, done.
  if (empty_) {
    if (en_.is_finished) return SearchStep::done();
    bool is_match = en_.is_match_fw;
    en_.is_match_fw = !en_.is_match_fw;
    usize pos = en_.position;
    if (is_match) return SearchStep::match(pos, pos);
    const u8* base = haystack_.begin();
    const u8* p = base + pos;
    // There is no character left after the last boundary match, which ends the search for both
    // directions.
    if (::ktl::detail::next_code_point(p, base + en_.end).is_none()) {
      en_.is_finished = true;
      return SearchStep::done();
    }
    en_.position = static_cast<usize>(p - base);
    return SearchStep::reject(pos, en_.position);
  }
  if (tw_.position >= tw_.end) return SearchStep::done();
  bool is_long = tw_.memory == USIZE_MAX;
  SearchStep s = is_long ? two_way_next<true, true>() : two_way_next<true, false>();
  if (s.is_reject()) {
    // rejected ranges may end inside a character: extend them to the next
    // boundary (the memory no longer describes the moved position)
    usize b = s.end;
    while (!haystack_.is_char_boundary(b)) ++b;
    // Moving on to the boundary loses no match, because a needle of valid UTF-8 cannot start
    // inside a character.
    if (b > tw_.position) {
      tw_.position = b;
      if (!is_long) tw_.memory = 0;
    }
    s.end = b;
  }
  return s;
}

Option<Match> StrSearcher::next_match() {
  if (empty_) {
    return first_step(SearchStep::Kind::Match, [this] { return next(); });
  }
  // Rejects are not wanted here, so the search can run through mismatches without returning, and
  // the boundary adjustment is not needed.
  SearchStep s = tw_.memory == USIZE_MAX ? two_way_next<false, true>() : two_way_next<false, false>();
  if (s.is_match()) return Match(s.start, s.end);
  return None;
}

Option<Match> StrSearcher::next_reject() {
  return first_step(SearchStep::Kind::Reject, [this] { return next(); });
}

SearchStep StrSearcher::next_back() {
  if (empty_) {
    // Forward and backward calls have separate match flags but share the finished flag and the
    // remaining range.
    if (en_.is_finished) return SearchStep::done();
    bool is_match = en_.is_match_bw;
    en_.is_match_bw = !en_.is_match_bw;
    usize end = en_.end;
    if (is_match) return SearchStep::match(end, end);
    const u8* base = haystack_.begin();
    const u8* p = base + end;
    if (::ktl::detail::next_code_point_reverse(base + en_.position, p).is_none()) {
      en_.is_finished = true;
      return SearchStep::done();
    }
    en_.end = static_cast<usize>(p - base);
    return SearchStep::reject(en_.end, end);
  }
  if (tw_.end <= tw_.position) return SearchStep::done();
  bool is_long = tw_.memory == USIZE_MAX;
  SearchStep s = is_long ? two_way_next_back<true, true>() : two_way_next_back<true, false>();
  if (s.is_reject()) {
    usize a = s.start;
    while (!haystack_.is_char_boundary(a)) --a;
    // The end moves down to the start of the character, and the suffix memory is dropped because
    // it belonged to the old alignment.
    if (a < tw_.end) {
      tw_.end = a;
      if (!is_long) tw_.memory_back = needle_.len();
    }
    s.start = a;
  }
  return s;
}

Option<Match> StrSearcher::next_match_back() {
  if (empty_) {
    return first_step(SearchStep::Kind::Match, [this] { return next_back(); });
  }
  SearchStep s =
      tw_.memory == USIZE_MAX ? two_way_next_back<false, true>() : two_way_next_back<false, false>();
  if (s.is_match()) return Match(s.start, s.end);
  return None;
}

Option<Match> StrSearcher::next_reject_back() {
  return first_step(SearchStep::Kind::Reject, [this] { return next_back(); });
}

// ---- contains ----

namespace {
// Bit j is set when at[j] equals the first needle byte and at[j + probe] equals the probe byte.
// The second load reads up to at + probe + 15, so callers must have 16 + (n - 1) bytes available.
inline u32 block_mask(const u8* at, usize probe, __m128i first, __m128i second) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe));
  u32 ma = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, first)));
  u32 mb = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, second)));
  return ma & mb;
}
// Checks the candidates of one block in order: bit j set means the first
// byte and the probe byte match at at + j. Returns the offset of the first
// full match, or 16.
inline unsigned verify(const u8* at, u32 mask, const u8* nd, usize n) {
  while (mask != 0) {
    unsigned j = static_cast<unsigned>(__builtin_ctz(mask));
    // The mask has already confirmed the first byte, so the comparison begins at the second.
    if (std::memcmp(at + j + 1, nd + 1, n - 1) == 0) return j;
    // Clears the lowest set bit, which moves on to the next candidate to the right.
    mask &= mask - 1;
  }
  return 16;
}

// False candidates of the first byte before the two-byte filter is used.
constexpr usize MEMCHR_FALSE_HITS = 16;

// The leftmost occurrence of a needle with 2 <= n < haystack length, found
// with the prefilter. Returns false (and leaves `out`) when the needle has
// no second probe byte, which the prefilter needs.
bool prefilter_find(const u8* h, usize hl, const u8* nd, usize n, Option<usize>& out) {
  // the second probe: the last of the final four needle bytes that differs
  // from the first byte
  usize probe = 0;
  usize lo = n > 4 ? n - 4 : 1;
  for (usize i = n; i-- > lo;) {
    if (nd[i] != nd[0]) {
      probe = i;
      break;
    }
  }
  if (probe == 0) return false;

  out = None;
  if (hl < 16 + (n - 1)) {
    for (usize i = 0; i + n <= hl; ++i) {
      if (std::memcmp(h + i, nd, n) == 0) {
        out = i;
        break;
      }
    }
    return true;
  }

  // While the first byte is rare, the C library's memchr finds its
  // occurrences (a haystack without it is scanned at memchr's speed); after
  // a few false candidates the two-byte filter takes over from there. Every
  // window before `i` has been ruled out either way.
  usize i = 0;
  const usize last_start = hl - n;
  for (usize false_hits = 0; false_hits < MEMCHR_FALSE_HITS; ++false_hits) {
    const void* p = std::memchr(h + i, nd[0], last_start - i + 1);
    if (p == nullptr) return true;
    usize at = static_cast<usize>(static_cast<const u8*>(p) - h);
    if (std::memcmp(h + at + 1, nd + 1, n - 1) == 0) {
      out = at;
      return true;
    }
    i = at + 1;
    if (i > last_start) return true;
  }

  const __m128i first = _mm_set1_epi8(static_cast<char>(nd[0]));
  const __m128i second = _mm_set1_epi8(static_cast<char>(nd[probe]));
  while (hl - i >= 64 + (n - 1)) {
    u32 m0 = block_mask(h + i, probe, first, second);
    u32 m1 = block_mask(h + i + 16, probe, first, second);
    u32 m2 = block_mask(h + i + 32, probe, first, second);
    u32 m3 = block_mask(h + i + 48, probe, first, second);
    if ((m0 | m1 | m2 | m3) != 0) {
      const u32 masks[4] = {m0, m1, m2, m3};
      for (usize k = 0; k < 4; ++k) {
        unsigned j = verify(h + i + 16 * k, masks[k], nd, n);
        if (j < 16) {
          out = i + 16 * k + j;
          return true;
        }
      }
    }
    i += 64;
  }
  while (hl - i >= 16 + (n - 1)) {
    unsigned j = verify(h + i, block_mask(h + i, probe, first, second), nd, n);
    if (j < 16) {
      out = i + j;
      return true;
    }
    i += 16;
  }
  // the last block ends exactly at the end of the haystack; its windows
  // before i were checked already, so the first hit here is still leftmost
  if (i + n <= hl) {
    usize last = hl - n - 15;
    unsigned j = verify(h + last, block_mask(h + last, probe, first, second), nd, n);
    if (j < 16) out = last + j;
  }
  return true;
}
}  // namespace

bool str_contains(str haystack, str needle) {
  const usize n = needle.len();
  const usize hl = haystack.len();
  if (n == 0) return true;
  // Settles needles at least as long as the haystack, which leaves the prefilter with its required
  // 2 <= n < hl.
  if (n >= hl) return n == hl && haystack == needle;
  if (n == 1) return find_byte(needle.begin()[0], haystack.begin(), hl).is_some();
  Option<usize> at;
  if (prefilter_find(haystack.begin(), hl, needle.begin(), n, at)) return at.is_some();
  return StrSearcher(haystack, needle).next_match().is_some();
}

Option<usize> str_find(str haystack, str needle) {
  const usize n = needle.len();
  const usize hl = haystack.len();
  // An empty needle is found at offset 0, even in an empty haystack.
  if (n == 0) return usize(0);
  if (n >= hl) {
    if (n == hl && haystack == needle) return usize(0);
    return None;
  }
  if (n == 1) return find_byte(needle.begin()[0], haystack.begin(), hl);
  Option<usize> at;
  if (prefilter_find(haystack.begin(), hl, needle.begin(), n, at)) return at;
  // Reached when the prefilter declined the needle, for example one made of a single repeated
  // byte.
  Option<Match> m = StrSearcher(haystack, needle).next_match();
  if (m.is_none()) return None;
  return m.unwrap_unchecked().first;
}

}  // namespace ktl::pattern

// ---- the str members built on the searchers ----

namespace ktl {

using pattern::CharPredicateSearcher;
using pattern::CharSearcher;
using pattern::Match;
using pattern::StrSearcher;

bool str::contains(str needle) const { return pattern::str_contains(*this, needle); }
bool str::contains(char32_t needle) const { return pattern::Pattern<char32_t>::is_contained_in(needle, *this); }

// Decodes one character and compares it; an empty text has none and gives false.
bool str::starts_with(char32_t c) const {
  const u8* p = begin();
  Option<u32> first = detail::next_code_point(p, end());
  return first.is_some() && first.unwrap_unchecked() == static_cast<u32>(c);
}
bool str::ends_with(char32_t c) const {
  const u8* p = end();
  Option<u32> last = detail::next_code_point_reverse(begin(), p);
  return last.is_some() && last.unwrap_unchecked() == static_cast<u32>(c);
}

namespace {
// The searcher is taken by value, as one match is all that is needed from it. The result is a byte
// offset.
template <class S>
Option<usize> first_start(S s) {
  Option<Match> m = s.next_match();
  if (m.is_none()) return None;
  return m.unwrap_unchecked().first;
}
template <class S>
Option<usize> last_start(S s) {
  Option<Match> m = s.next_match_back();
  if (m.is_none()) return None;
  return m.unwrap_unchecked().first;
}
// Returns the text on both sides of the match and leaves out the match itself, or none when there
// was no match.
template <class S>
Option<std::pair<str, str>> around(str s, Option<Match> m) {
  if (m.is_none()) return None;
  Match r = m.unwrap_unchecked();
  return std::pair<str, str>(s.slice_unchecked(0, r.first), s.slice_unchecked(r.second, s.len()));
}
// The first rejected range begins at the first byte to keep. Trimming "ab" from "ababc" passes two
// matches and keeps from 4. If nothing is rejected the result is empty, and an empty pattern
// removes nothing because the first character is itself a reject.
template <class S>
str trim_start_with(str s, S searcher) {
  Option<Match> r = searcher.next_reject();
  usize i = r.is_some() ? r.unwrap_unchecked().first : s.len();
  return s.slice_unchecked(i, s.len());
}
template <class S>
str trim_end_with(str s, S searcher) {
  Option<Match> r = searcher.next_reject_back();
  // Without a reject the whole text matched or was empty, so nothing is kept.
  usize j = r.is_some() ? r.unwrap_unchecked().second : 0;
  return s.slice_unchecked(0, j);
}
}  // namespace

Option<usize> str::find(str needle) const { return pattern::str_find(*this, needle); }
Option<usize> str::find(char32_t needle) const { return first_start(CharSearcher(*this, needle)); }
Option<usize> str::rfind(str needle) const { return last_start(StrSearcher(*this, needle)); }
Option<usize> str::rfind(char32_t needle) const { return last_start(CharSearcher(*this, needle)); }

Option<std::pair<str, str>> str::split_once(str delimiter) const {
  return around<StrSearcher>(*this, StrSearcher(*this, delimiter).next_match());
}
Option<std::pair<str, str>> str::split_once(char32_t delimiter) const {
  return around<CharSearcher>(*this, CharSearcher(*this, delimiter).next_match());
}
Option<std::pair<str, str>> str::rsplit_once(str delimiter) const {
  return around<StrSearcher>(*this, StrSearcher(*this, delimiter).next_match_back());
}
Option<std::pair<str, str>> str::rsplit_once(char32_t delimiter) const {
  return around<CharSearcher>(*this, CharSearcher(*this, delimiter).next_match_back());
}

str str::trim_start_matches(str pat) const { return trim_start_with(*this, StrSearcher(*this, pat)); }
str str::trim_start_matches(char32_t pat) const { return trim_start_with(*this, CharSearcher(*this, pat)); }
str str::trim_end_matches(str pat) const { return trim_end_with(*this, StrSearcher(*this, pat)); }
str str::trim_end_matches(char32_t pat) const { return trim_end_with(*this, CharSearcher(*this, pat)); }

// One searcher serves both ends, so the back search does not go over what the front search
// consumed.
str str::trim_matches(char32_t pat) const {
  CharSearcher s(*this, pat);
  usize i = 0, j = 0;
  Option<Match> front = s.next_reject();
  if (front.is_some()) {
    i = front.unwrap_unchecked().first;
    // The end of the first kept character is the fallback when the back search finds no other
    // reject. In "xax" trimmed of 'x', the front gives 1 to 2, the back finds only a match, and
    // the result is "a".
    j = front.unwrap_unchecked().second;
  }
  Option<Match> back = s.next_reject_back();
  if (back.is_some()) j = back.unwrap_unchecked().second;
  // If every character matched, both bounds are still 0 and the result is empty.
  return slice_unchecked(i, j);
}
str str::trim() const { return trim_matches(detail::IsWhitespace{}); }
str str::trim_start() const {
  Option<Match> m = CharPredicateSearcher<detail::IsWhitespace>(*this, detail::IsWhitespace{}).next_reject();
  // A text of nothing but whitespace gives an empty slice at its end; trim_end gives one at the
  // start.
  return m.is_some() ? slice_unchecked(m.unwrap_unchecked().first, len()) : slice_unchecked(len(), len());
}
str str::trim_end() const {
  Option<Match> m = CharPredicateSearcher<detail::IsWhitespace>(*this, detail::IsWhitespace{}).next_reject_back();
  return m.is_some() ? slice_unchecked(0, m.unwrap_unchecked().second) : slice_unchecked(0, 0);
}
Result<str, Utf8Error> str::from_utf8(std::string_view sv) {
  return from_utf8(Slice<const u8>(reinterpret_cast<const u8*>(sv.data()), sv.size()));
}

str str::trim_matches(str pat) const {
  // a text needle is searched afresh from each end
  return trim_start_matches(pat).trim_end_matches(pat);
}

}  // namespace ktl
