// Growable buffers and the locks and cells holding them are constant-
// initialised, so globals of them need no constructor at start-up.
#include <gtest/gtest.h>

#include "ktl/ktl.hpp"

namespace {

constinit ktl::Vec<int> NUMBERS;
constinit ktl::String TEXT;
constinit ktl::sync::Mutex<ktl::Vec<int>> SHARED;
constinit ktl::sync::OnceLock<ktl::String> NAME;

TEST(Constinit, GlobalBuffersStartEmptyAndGrow) {
  // Empty, with the same dangling pointer as a buffer made at run time.
  EXPECT_EQ(NUMBERS.len(), 0u);
  ktl::Vec<int> made;
  EXPECT_EQ(NUMBERS.as_ptr(), made.as_ptr());
  EXPECT_TRUE(TEXT.as_str() == ktl::str(""));
  for (int i = 0; i < 100; ++i) NUMBERS.push(i);
  EXPECT_EQ(NUMBERS.len(), 100u);
  EXPECT_EQ(NUMBERS[99], 99);
  TEXT.push_str("grown");
  EXPECT_TRUE(TEXT.as_str() == ktl::str("grown"));
  SHARED.lock().unwrap()->push(5);
  EXPECT_EQ((*SHARED.lock().unwrap())[0], 5);
  EXPECT_TRUE(NAME.get_or_init([] { return ktl::String::from("n"); }).as_str() == ktl::str("n"));
}

}  // namespace
