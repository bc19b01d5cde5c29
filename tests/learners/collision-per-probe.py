# A learner's hash table in Python: the collision report is written inside
# the probing loop, once for every slot found taken, naming the word there.
import sys


def my_hash(word, M):
    total = 0
    for i, ch in enumerate(word):
        total += ord(ch) << (8 * (i % 4))
    return total % M


def quadratic_probing(collisions, M):
    print("probing after collision... ")
    return (collisions * collisions + collisions) // 2 % M


def print_keys(keys):
    print("".join(key + ", " for key in keys))


def main():
    tokens = iter(sys.stdin.read().split())
    print("Hash Table - Quadratdic (Practice - solved)")
    print("Enter an INTEGER SIZE for your hash table "
          "(ex: M=10, then 8, 16, 32, etc.): ", end="")
    M = int(next(tokens))
    print("Your hash function will create values from zero to", M - 1)
    keys = [""] * M
    buckets_used = 0
    for my_word in tokens:
        print("\nEnter a key word to insert: ", end="")
        bucket_id = my_hash(my_word, M)
        print("Your key word hashed to", bucket_id)
        new_bucket_id = bucket_id
        collisions = 1
        while keys[new_bucket_id] != "":
            print("COLLISION - " + my_word + " collides with "
                  + keys[new_bucket_id])
            new_bucket_id = (bucket_id + quadratic_probing(collisions, M)) % M
            collisions += 1
            if collisions == 10000:
                sys.exit("Abort infinite loop in hash table")
        keys[new_bucket_id] = my_word
        buckets_used += 1
        print_keys(keys)
        print("Table load factor =", buckets_used / M)
    print("\nEnter a key word to insert: ")


main()
