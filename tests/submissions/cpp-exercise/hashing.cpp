#include "hashing.h"

#include <iostream>

// Folds the bytes of s four at a time: byte i, sign-extended, is shifted
// left by 8 * (i % 4) and added.
unsigned int fold(const std::string& s) {
  unsigned int sum = 0;
  for (int i = 0; i < static_cast<int>(s.size()); i++) {
    unsigned int val = static_cast<signed char>(s[i]);
    sum += val << (8 * (i % 4));
  }
  return sum;
}

int myHash(const std::string& s, int n) {
  return fold(s) % static_cast<unsigned int>(n);
}

int quadraticProbing(int collisions, int M) {
  std::cout << "probing after collision... " << std::endl;
  return (collisions * collisions + collisions) / 2 % M;
}
