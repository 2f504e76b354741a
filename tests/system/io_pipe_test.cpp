/*
 * Checks that both pipe ends and a cloned writer are closed on exec, and that bytes from either
 * writer arrive in order.
 */
#include "ktl/system/io/pipe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Pipe, BothEndsCloseOnExecAndCarryBytes) {
  auto p = ktl::io::pipe();
  ASSERT_TRUE(p.is_ok());
  auto [r, w] = std::move(p).unwrap();
  EXPECT_EQ(::fcntl(r.as_raw_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(w.as_raw_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_TRUE(w.write_all(ktl::str("hello").as_bytes()).is_ok());
  auto w2 = w.try_clone();
  ASSERT_TRUE(w2.is_ok());
  EXPECT_GE(w2.unwrap().as_raw_fd(), 3);
  EXPECT_EQ(::fcntl(w2.unwrap().as_raw_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_TRUE(w2.unwrap().write_all(ktl::str(" there").as_bytes()).is_ok());
  { auto drop1 = std::move(w); auto drop2 = std::move(w2).unwrap(); }
  ktl::String s;
  // This read ends only when no writer is open, so both writers had to be dropped above; otherwise
  // it would block.
  ASSERT_TRUE(r.read_to_string(s).is_ok());
  EXPECT_EQ(std::string(s.as_str().sv()), "hello there");
  // A reader whose writers are gone reads the end at once.
  ktl::u8 b[4];
  EXPECT_EQ(r.read(ktl::Slice<ktl::u8>(b, 4)).unwrap(), 0u);
}

}  // namespace
