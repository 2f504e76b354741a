// The start-up benchmark's libstdc++ peer.
#include <iostream>

int main() {
  std::cout << "hello" << std::endl;
  return 0;
}
