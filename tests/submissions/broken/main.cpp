// A submission that does not compile: a statement lacks its semicolon.
#include <iostream>

int main() {
  int M = 0
  std::cin >> M;
  return 0;
}
