/* Hash table with open addressing and quadratic probing, in C: the dialogue
   exactly. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Successive bytes are shifted by 0, 8, 16 and 24 bits, then 0 again, and the sum wraps modulo
   2^32: "cat" gives 99 + 97*256 + 116*65536 = 7627107. */
static unsigned int fold(const char *s) {
  unsigned int sum = 0;
  for (int i = 0; s[i] != '\0'; i++) {
    /* A byte above 127 is sign-extended, so 0xE9 adds 0xFFFFFFE9, not 0xE9. */
    unsigned int val = (unsigned int)(signed char)s[i];
    sum += val << (8 * (i % 4));
  }
  return sum;
}

/* The offsets are triangular numbers, 1, 3, 6; when M is a power of two they reach every slot. */
static int quadraticProbing(int collisions, int M) {
  printf("probing after collision... \n");
  return (collisions * collisions + collisions) / 2 % M;
}

static char word[1 << 20];

int main(void) {
  int M = 0;
  printf("Hash Table - Quadratdic (Practice - solved)\n");
  printf("Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, "
         "32, etc.): ");
  if (scanf("%d", &M) != 1 || M <= 0) {
    return 1;
  }
  printf("Your hash function will create values from zero to %d\n", M - 1);
  char **keys = calloc((size_t)M, sizeof *keys);
  if (keys == NULL) {
    return 1;
  }
  float bucketsUsed = 0;
  for (;;) {
    printf("\nEnter a key word to insert: ");
    /* The width leaves one byte of the buffer for the terminating null. */
    if (scanf("%1048575s", word) != 1) {
      printf("\n");
      return 0;
    }
    int bucketId = (int)(fold(word) % (unsigned int)M);
    printf("Your key word hashed to %d\n", bucketId);
    int slot = bucketId;
    if (keys[bucketId] != NULL) {
      printf("COLLISION - %s collides with %s\n", word, keys[bucketId]);
      int collisions = 1;
      while (keys[slot] != NULL) {
        /* Each offset counts from the home bucket, not the last slot tried: with M=10, home 7
           leads to 8, then 0. */
        slot = (bucketId + quadraticProbing(collisions, M)) % M;
        collisions++;
        /* A full table would otherwise be probed forever. */
        if (collisions == 10000) {
          fflush(stdout);
          fprintf(stderr, "Abort infinite loop in hash table\n");
          return 1;
        }
      }
    }
    keys[slot] = malloc(strlen(word) + 1);
    if (keys[slot] == NULL) {
      return 1;
    }
    strcpy(keys[slot], word);
    /* A repeated word takes another slot and counts again. */
    bucketsUsed++;
    for (int i = 0; i < M; i++) {
      printf("%s, ", keys[i] != NULL ? keys[i] : "");
    }
    printf("\nTable load factor = %g\n", (double)(bucketsUsed / (float)M));
  }
}
