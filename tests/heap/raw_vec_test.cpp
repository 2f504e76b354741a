// RawVec's growth policy: minimum capacities, amortised doubling, reserve,
// capacity overflow, allocator failure, and which entry points growth uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/raw_vec.hpp"
#include "tests/support/malloc_counter.hpp"

#ifdef KTL_SANITIZED
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

using ktl::RawVec;
using ktl::usize;
using ktl::collections::TryReserveError;

namespace {

// A byte array has alignment 1 and no padding, so N is the exact element size. That allows sizes
// 1024 and 1025 to be tested on either side of the point where the minimum capacity changes.
template <usize N>
struct Rec {
  unsigned char b[N];
};
// An alignment of 64 is more than plain malloc promises, so this type shows whether allocation and
// growth honour the element's own alignment.
struct alignas(64) Wide {
  unsigned char b[64];
};

// Not trivially relocatable: it points into itself.
struct SelfRef {
  SelfRef* self;
  int value;
  explicit SelfRef(int v) : self(this), value(v) {}
  // Takes its own address instead of copying o.self. A bytewise move would leave self pointing at
  // the old slot, and the check in the destructor would then fail.
  SelfRef(SelfRef&& o) noexcept : self(this), value(o.value) {}
  ~SelfRef() { EXPECT_EQ(self, this); }
};

// Returns the starting capacity followed by the capacity after each step, so the result has steps
// + 1 entries. No elements are constructed, so T should be a plain type whose unset slots may be
// carried along as raw bytes.
template <class T>
std::vector<usize> grow_one_sequence(int steps) {
  RawVec<T> b;
  std::vector<usize> caps{b.capacity()};
  for (int i = 0; i < steps; ++i) {
    b.grow_one();
    caps.push_back(b.capacity());
  }
  return caps;
}

std::string s(const ktl::String& x) { return std::string(x.as_str().sv()); }

}  // namespace

TEST(RawVecGrowth, GrowOneSequencesByElementSize) {
  // The first growth jumps to the minimum, which is 8 for one-byte elements, 4 for sizes up to
  // 1024 and 1 above that. Later growths double.
  EXPECT_EQ(grow_one_sequence<ktl::u8>(4), (std::vector<usize>{0, 8, 16, 32, 64}));
  EXPECT_EQ(grow_one_sequence<ktl::u16>(3), (std::vector<usize>{0, 4, 8, 16}));
  EXPECT_EQ(grow_one_sequence<Rec<56>>(3), (std::vector<usize>{0, 4, 8, 16}));
  EXPECT_EQ(grow_one_sequence<Rec<1024>>(2), (std::vector<usize>{0, 4, 8}));
  EXPECT_EQ(grow_one_sequence<Rec<1025>>(3), (std::vector<usize>{0, 1, 2, 4}));
  EXPECT_EQ(grow_one_sequence<Rec<2000>>(3), (std::vector<usize>{0, 1, 2, 4}));
  EXPECT_EQ(grow_one_sequence<Wide>(2), (std::vector<usize>{0, 4, 8}));
  static_assert(RawVec<ktl::u8>::MIN_NON_ZERO_CAP == 8 && RawVec<ktl::u16>::MIN_NON_ZERO_CAP == 4 &&
                RawVec<Rec<1024>>::MIN_NON_ZERO_CAP == 4 && RawVec<Rec<1025>>::MIN_NON_ZERO_CAP == 1);
}

TEST(RawVecGrowth, ReserveTakesTheLargestOfDoubleRequiredAndMinimum) {
  // If additional fits in start_cap - len, the capacity stays as it is. Otherwise want is the
  // largest of twice the capacity, len + additional and 8. For {8, 3, 6} the need is 9, which
  // exceeds 8, so doubling gives 16; for {8, 8, 20} the need of 28 beats 16.
  struct Case {
    usize start_cap, len, additional, want;
  } cases[] = {
      {0, 0, 0, 0},      // nothing asked, nothing allocated
      {0, 0, 1, 8},      // minimum
      {0, 0, 3, 8},      // minimum beats required
      {0, 0, 100, 100},  // required
      {8, 8, 1, 16},     // doubling
      {8, 8, 20, 28},    // required beats doubling
      {8, 3, 5, 8},      // fits: unchanged
      {8, 3, 6, 16},
      {16, 0, 16, 16},   // fits from len 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.start_cap << " len " << c.len << " +" << c.additional);
    auto b = RawVec<ktl::u8>::with_capacity(c.start_cap);
    ASSERT_EQ(b.capacity(), c.start_cap);
    ktl::u8* before = b.ptr();
    b.reserve(c.len, c.additional);
    EXPECT_EQ(b.capacity(), c.want);
    // An unchanged capacity must also mean an unchanged address, so a request that already fits
    // may not reallocate.
    if (c.want == c.start_cap) {
      EXPECT_EQ(b.ptr(), before);
    }
    // The fallible form must follow the same policy, so it gets its own buffer with the same
    // starting capacity.
    auto t = RawVec<ktl::u8>::with_capacity(c.start_cap);
    ASSERT_TRUE(t.try_reserve(c.len, c.additional).is_ok());
    EXPECT_EQ(t.capacity(), c.want);
  }
  RawVec<ktl::u64> e;
  e.reserve_exact(0, 3);
  EXPECT_EQ(e.capacity(), 3u);  // exact ignores the minimum
  // Doubling would have given 6, so 5 shows that the exact form adds no slack.
  e.reserve_exact(3, 2);
  EXPECT_EQ(e.capacity(), 5u);
}

TEST(RawVecGrowth, EmptyBufferOwnsNothingAndIsAligned) {
  RawVec<ktl::u8> a;
  RawVec<ktl::u64> b;
  RawVec<Wide> c;
  // With no capacity, the pointer's value is simply the element alignment: non-null and aligned,
  // but with no memory behind it, so it must not be read or freed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.ptr()), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.ptr()), 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.ptr()), 64u);
  auto z = RawVec<ktl::u32>::with_capacity(0);
  EXPECT_EQ(z.capacity(), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(z.ptr()), 4u);
  auto w = RawVec<Wide>::with_capacity(3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.ptr()) % 64, 0u);
  // 3 + 10 exceeds the capacity of 3, so the block has to be replaced or extended. The alignment
  // of 64 must hold after that too, which an ordinary realloc would not guarantee.
  w.reserve(3, 10);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.ptr()) % 64, 0u);
}

TEST(RawVecGrowth, GrowthKeepsContents) {
  RawVec<ktl::u32> b;
  usize len = 0;
  for (ktl::u32 i = 0; i < 1000; ++i) {
    // The buffer knows its capacity but not how many slots are in use, so the caller tracks len
    // and grows only when the two meet.
    if (len == b.capacity()) b.grow_one();
    b.ptr()[len++] = i * 3;
  }
  for (ktl::u32 i = 0; i < 1000; ++i) ASSERT_EQ(b.ptr()[i], i * 3);
  // Doubling from 4 has reached 1024 by now, so this gives up 24 unused slots and must keep the
  // first 1000 values.
  b.shrink_to_fit(len);
  EXPECT_EQ(b.capacity(), 1000u);
  for (ktl::u32 i = 0; i < 1000; ++i) ASSERT_EQ(b.ptr()[i], i * 3);
  // Shrinking to zero returns the buffer to its unallocated state, with the pointer back at the
  // alignment value of 4.
  b.shrink_to_fit(0);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.ptr()), 4u);
}

TEST(RawVecGrowth, ZeroedCapacityIsZero) {
  auto b = RawVec<ktl::u64>::with_capacity_zeroed(513);
  ASSERT_EQ(b.capacity(), 513u);
  // Nothing was written after allocation, so the zeros can come only from the zeroed constructor.
  for (usize i = 0; i < 513; ++i) ASSERT_EQ(b.ptr()[i], 0u);
}

TEST(RawVecOverflow, FallibleFormsReturnCapacityOverflow) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so each case can build its
    // own buffer and element type while sharing one return type.
    ktl::Result<void, TryReserveError> (*run)();
  } cases[] = {
      {"len + additional wraps", [] {
         auto b = RawVec<ktl::u8>::with_capacity(8);
         // 8 + (2^64 - 1) wraps round to 7, which would look smaller than the current capacity if
         // the sum were not checked.
         return b.try_reserve(8, ~usize(0));
       }},
      {"bytes wrap", [] {
         RawVec<ktl::u64> b;
         // The count is 2^61, and times 8 bytes it is 2^64, which wraps to 0. The element count is
         // representable; only the byte size is not.
         return b.try_reserve(0, (~usize(0)) / 8 + 1);
       }},
      {"bytes above isize::MAX", [] {
         RawVec<ktl::u8> b;
         // 2^63 bytes fits in usize but is one more than isize::MAX, the limit for the size of an
         // allocation.
         return b.try_reserve(0, usize(1) << 63);
       }},
      {"bytes above isize::MAX - align", [] {
         RawVec<ktl::u64> b;
         // The count works out to 2^60 elements, or 2^63 bytes. One element fewer gives 2^63 - 8,
         // the largest size allowed at alignment 8.
         return b.try_reserve(0, ((usize(1) << 63) - 7) / 8 + 1);
       }},
      {"exact wraps", [] {
         auto b = RawVec<ktl::u32>::with_capacity(1);
         return b.try_reserve_exact(1, ~usize(0));
       }},
      {"with_capacity", [] {
         // 2^62 elements of two bytes make 2^63 bytes, just over the limit. The error is rewrapped
         // below because this call's result holds a buffer on success, while the table needs a
         // result of void.
         auto r = RawVec<ktl::u16>::try_with_capacity(usize(1) << 62);
         if (r.is_ok()) return ktl::Result<void, TryReserveError>(ktl::Ok());
         return ktl::Result<void, TryReserveError>(ktl::Err(std::move(r).unwrap_err_unchecked()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.run();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.err_ref(), TryReserveError::capacity_overflow());
    EXPECT_EQ(s(ktl::format("{}", r.err_ref())),
              "memory allocation failed because the computed capacity exceeded the collection's maximum");
    EXPECT_EQ(s(ktl::format("{:?}", r.err_ref())), "TryReserveError { kind: CapacityOverflow }");
  }
}

TEST(RawVecOverflow, FailureLeavesTheBufferUnchanged) {
  auto b = RawVec<ktl::u64>::with_capacity(4);
  for (int i = 0; i < 4; ++i) b.ptr()[i] = 40u + i;
  ktl::u64* p = b.ptr();
  // 4 + (2^64 - 2) wraps to 2, so this fails in the arithmetic, before the allocator is asked.
  EXPECT_TRUE(b.try_reserve(4, ~usize(0) - 1).is_err());
  // The largest valid size: not an overflow, but no allocator can give it.
  auto r = b.try_reserve(4, (usize(1) << 63) / 8 - 1 - 4);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().kind(), TryReserveError::Kind::AllocError);
  // The new capacity would be 2^60 - 1 elements, or 2^63 - 8 bytes. That passes the size check, so
  // the failure comes from the allocator and the error carries the layout that was requested.
  EXPECT_EQ(r.err_ref().layout().size(), (usize(1) << 63) - 8);
  EXPECT_EQ(r.err_ref().layout().align(), 8u);
  EXPECT_EQ(s(ktl::format("{}", r.err_ref())),
            "memory allocation failed because the memory allocator returned an error");
  // A failed growth may not store a new capacity or release the old block before the new one
  // exists.
  EXPECT_EQ(b.capacity(), 4u);
  EXPECT_EQ(b.ptr(), p);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.ptr()[i], 40u + i);
}

TEST(RawVecOverflow, InfallibleFormsPanic) {
  // The statement runs in a child process that must die with this text on stderr. The byte counts
  // in the next two cases both come to 2^64: 2^61 times 8 and 2^62 times 4.
  EXPECT_DEATH(
      {
        auto b = RawVec<ktl::u8>::with_capacity(8);
        b.reserve(8, ~usize(0));
      },
      "capacity overflow");
  EXPECT_DEATH(
      {
        RawVec<ktl::u64> b;
        b.reserve_exact(0, usize(1) << 61);
      },
      "capacity overflow");
  EXPECT_DEATH((void)RawVec<ktl::u32>::with_capacity(usize(1) << 62), "capacity overflow");
}

TEST(RawVecEntryPoints, TriviallyRelocatableGrowthReallocates) {
  if (!ktl_test::malloc_counting_available()) GTEST_SKIP() << "the sanitizer owns malloc";
  ktl_test::MallocCounts got;
  {
    ktl_test::MallocCounter counter;
    {
      RawVec<ktl::u8> b;
      b.grow_one();  // 8 bytes: malloc
      b.grow_one();  // 16: realloc
      b.reserve(16, 100);
    }
    got = counter.counts();
  }
  EXPECT_EQ(got.malloc, 1);
  EXPECT_EQ(got.realloc, 2);
  EXPECT_EQ(got.last_size, 116u);
  EXPECT_EQ(got.free, 1);  // the destructor
}

TEST(RawVecEntryPoints, OtherTypesMoveIntoAFreshBlock) {
  if (!ktl_test::malloc_counting_available()) GTEST_SKIP() << "the sanitizer owns malloc";
  static_assert(!ktl::is_trivially_relocatable_v<SelfRef>);
  static_assert(ktl::is_trivially_relocatable_v<RawVec<SelfRef>>);
  ktl_test::MallocCounts got;
  {
    ktl_test::MallocCounter counter;
    {
      RawVec<SelfRef> b;
      b.grow_one();  // 4 elements
      for (int i = 0; i < 4; ++i) ::new (b.ptr() + i) SelfRef(i);
      b.grow_one();  // 8: moved one by one, old block freed
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.ptr()[i].value, i);
        EXPECT_EQ(b.ptr()[i].self, b.ptr() + i);
      }
      for (int i = 0; i < 4; ++i) b.ptr()[i].~SelfRef();
    }
    got = counter.counts();
  }
  EXPECT_EQ(got.realloc, 0);
  EXPECT_EQ(got.malloc, 2);
  EXPECT_EQ(got.free, 2);
}

TEST(RawVecEntryPoints, RelocatingReserveAndShrinkKeepLiveElements) {
  RawVec<SelfRef> b;
  b.reserve(0, 3);
  for (int i = 0; i < 3; ++i) ::new (b.ptr() + i) SelfRef(i + 10);
  b.reserve(3, 50);  // only the 3 live elements move
  EXPECT_EQ(b.capacity(), 53u);
  // Shrinking needs the live count too, since the objects must be moved one by one if they go to a
  // smaller block; the self checks below confirm that they were.
  b.shrink_to_fit(3);
  EXPECT_EQ(b.capacity(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.ptr()[i].value, i + 10);
    EXPECT_EQ(b.ptr()[i].self, b.ptr() + i);
  }
  // A failed relocating growth leaves everything where it was.
  SelfRef* p = b.ptr();
  // With 16-byte elements the total is 2^59 - 1 elements, or 2^63 - 16 bytes. That passes the size
  // check and fails in the allocator, which must happen before any element has moved.
  EXPECT_TRUE(b.try_reserve(3, (usize(1) << 63) / sizeof(SelfRef) - 4).is_err());
  EXPECT_EQ(b.ptr(), p);
  for (int i = 0; i < 3; ++i) b.ptr()[i].~SelfRef();
}
