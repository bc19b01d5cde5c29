// A learner's hash table with a mistake that the check does not know: a
// probe multiplies the home bucket by its offset instead of adding it, so a
// word whose home is slot 0 or 1 may probe the same few slots until the
// probe limit.
#include <iostream>
#include <string>
#include <vector>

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
  unsigned int sum = fold(s);
  return sum % static_cast<unsigned int>(n);
}

int quadraticProbing(int collisions, int M) {
  std::cout << "probing after collision... " << std::endl;
  return (collisions * collisions + collisions) / 2 % M;
}

void printKeys(const std::vector<std::string>& keys, int M) {
  for (int i = 0; i < M; i++) {
    std::cout << keys[i] << ", ";
  }
  std::cout << std::endl;
}

int main() {
  int M = 0;
  std::cout << "Hash Table - Quadratdic (Practice - solved)" << std::endl;
  std::cout << "Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, "
               "16, 32, etc.): ";
  if (!(std::cin >> M) || M <= 0) {
    return 1;
  }
  std::cout << "Your hash function will create values from zero to " << M - 1
            << std::endl;

  std::vector<std::string> keys(M);
  float bucketsUsed = 0;
  std::string myWord;

  while (true) {
    std::cout << std::endl << "Enter a key word to insert: ";
    if (!(std::cin >> myWord)) {
      std::cout << std::endl;
      return 0;
    }
    int bucketId = myHash(myWord, M);
    std::cout << "Your key word hashed to " << bucketId << std::endl;

    if (keys[bucketId] == "") {
      keys[bucketId] = myWord;
    } else {
      std::cout << "COLLISION - " << myWord << " collides with "
                << keys[bucketId] << std::endl;
      int newBucketId = bucketId;
      int collisions = 1;
      while (keys[newBucketId] != "") {
        newBucketId = (bucketId * quadraticProbing(collisions, M)) % M;
        collisions++;
        if (collisions == 10000) {
          std::cerr << "Abort infinite loop in hash table" << std::endl;
          return 1;
        }
      }
      keys[newBucketId] = myWord;
    }
    bucketsUsed++;
    printKeys(keys, M);
    std::cout << "Table load factor = " << bucketsUsed / M << std::endl;
  }
}
