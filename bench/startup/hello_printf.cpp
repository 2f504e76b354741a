// The start-up benchmark's C library peer.
#include <cstdio>

int main() {
  std::printf("hello\n");
  return 0;
}
