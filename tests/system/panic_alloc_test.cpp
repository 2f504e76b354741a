// What a panic allocates, and when: nothing before the hook for a literal
// message; a formatted message is formatted once, for the hook.
#include <gtest/gtest.h>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/panic.hpp"
#include "tests/support/malloc_counter.hpp"

namespace {

using ktl_test::g_malloc_counts;

class PanicAlloc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ktl_test::malloc_counting_available())
      GTEST_SKIP() << "the sanitizer owns malloc; the counting replacements are left out";
  }
  void TearDown() override { (void)ktl::take_hook(); }
};

TEST_F(PanicAlloc, LiteralMessageAllocatesNothingBeforeTheHook) {
  int in_hook = -1;
  ktl::set_hook([&](const ktl::PanicHookInfo& info) {
    (void)info.payload_as_str();  // a literal is text already
    in_hook = g_malloc_counts.malloc + g_malloc_counts.posix_memalign;
  });
  ktl_test::MallocCounts counts;
  bool caught;
  {
    ktl_test::MallocCounter counter;
    caught = ktl::catch_unwind([] { ktl::panic("literal"); }).is_err();
    counts = counter.counts();
  }
  ASSERT_TRUE(caught);
  EXPECT_EQ(in_hook, 0);
  // The boxed text and the exception object, both freed again.
  EXPECT_EQ(counts.malloc, 2);
  EXPECT_EQ(counts.free, 2);
}

// The hook's PanicHookInfo borrows the payload, which formats it; asking
// again, and the unwinder's take_box, reuse that one String.
TEST_F(PanicAlloc, FormattedMessageIsFormattedOnce) {
  int at_hook = -1, after_reads = -1;
  ktl::set_hook([&](const ktl::PanicHookInfo& info) {
    at_hook = g_malloc_counts.malloc;
    (void)info.payload();
    (void)info.payload_as_str();
    after_reads = g_malloc_counts.malloc;
  });
  int total;
  ktl::Result<void, ktl::BoxAny> r = ktl::Ok();
  {
    ktl_test::MallocCounter counter;
    r = ktl::catch_unwind([] { ktl::panic("value {} and {}", 1, 2); });
    total = g_malloc_counts.malloc;
  }
  ASSERT_TRUE(r.is_err());
  EXPECT_GT(at_hook, 0);
  EXPECT_EQ(after_reads, at_hook);
  EXPECT_EQ(total, at_hook + 2);  // then only the box and the exception object
  const ktl::String* s = r.unwrap_err().downcast_ref<ktl::String>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s, ktl::str("value 1 and 2"));
}

}  // namespace
