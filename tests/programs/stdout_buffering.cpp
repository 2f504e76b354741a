// Standard output with the buffering a program chose. Raw writes to
// descriptor 1 mark when buffered bytes reached it: "X" before a printed line
// means the line was still buffered when X was written.
#include <unistd.h>

#include <cstring>
#include <string>

#include "ktl/ktl.hpp"

namespace {

void raw(const char* s) { (void)!::write(1, s, std::strlen(s)); }

void block() { ktl::io::set_stdout_buffering(ktl::io::StdoutBuffering::Block).unwrap(); }

// Lines of growing length, enough to fill the block buffer many times.
void many_lines() {
  static constexpr char TEXT[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  ktl::str text = ktl::str::from_utf8_unchecked(TEXT, sizeof TEXT - 1);
  for (int i = 0; i < 3000; ++i) ktl::println("{} {}", i, text.slice_to(static_cast<ktl::usize>(i % 63)));
}

int run() {
  std::string mode = ktl::rt::argc() > 1 ? ktl::rt::argv()[1] : "";
  if (mode == "line") {
    ktl::println("a");
    raw("X\n");
  } else if (mode == "block") {
    block();
    ktl::println("a");
    ktl::print("b");
    raw("X\n");
  } else if (mode == "switch") {
    block();
    ktl::println("a");
    raw("X\n");
    ktl::io::set_stdout_buffering(ktl::io::StdoutBuffering::Line).unwrap();
    raw("Y\n");
    ktl::println("b");
    raw("Z\n");
  } else if (mode == "stdin") {
    block();
    ktl::print("name? ");
    ktl::String name;
    (void)ktl::io::stdin().read_line(name).unwrap();
    raw("X\n");
    ktl::println("hello {}", name.as_str().trim_end());
  } else if (mode == "panic") {
    block();
    ktl::set_hook([](const ktl::PanicHookInfo&) { raw("hook\n"); });
    ktl::println("before");
    ktl::panic("boom");
  } else if (mode == "thread_panic") {
    block();
    ktl::set_hook([](const ktl::PanicHookInfo&) { raw("hook\n"); });
    ktl::println("before");
    auto r = ktl::thread::spawn([] { ktl::panic("boom"); }).join();
    raw(r.is_err() ? "joined\n" : "no panic\n");
    ktl::println("after");
  } else if (mode == "exit") {
    block();
    ktl::print("partial");
    ktl::process::exit(3);
  } else if (mode == "after_cleanup") {
    ktl::io::cleanup();
    block();
    ktl::println("z");
    raw("X\n");
  } else if (mode == "many_line") {
    many_lines();
  } else if (mode == "many_block") {
    block();
    many_lines();
  }
  return 0;
}

}  // namespace

KTL_MAIN(run)
