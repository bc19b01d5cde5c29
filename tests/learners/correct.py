# Hash table with open addressing and quadratic probing: a learner's
# solution in Python that writes the dialogue exactly, and stops at the end
# of its input.
import re
import struct
import sys

out = sys.stdout.buffer


def fold(word):
    total = 0
    for i, byte in enumerate(word):
        val = byte - 256 if byte >= 128 else byte  # a C char is signed
        total = (total + ((val << (8 * (i % 4))) & 0xFFFFFFFF)) & 0xFFFFFFFF
    return total


def my_hash(word, m):
    return fold(word) % m


def quadratic_probing(collisions, m):
    out.write(b"probing after collision... \n")
    return (collisions * collisions + collisions) // 2 % m


def load_factor(used, m):
    # The quotient of two floats, in single precision, as C++ writes it.
    value = struct.unpack("f", struct.pack("f", used / m))[0]
    return ("%g" % value).encode()


def main():
    words = sys.stdin.buffer.read().split()
    out.write(b"Hash Table - Quadratdic (Practice - solved)\n")
    out.write(b"Enter an INTEGER SIZE for your hash table "
              b"(ex: M=10, then 8, 16, 32, etc.): ")
    size = re.match(rb"[+-]?[0-9]+", words[0]) if words else None
    if size is None:
        return 1
    m = int(size.group())
    if size.end() < len(words[0]):
        words[0] = words[0][size.end():]
    else:
        words.pop(0)
    if m <= 0 or m > 2**31 - 1:
        return 1
    out.write(b"Your hash function will create values from zero to %d\n"
              % (m - 1))
    keys = [b""] * m
    used = 0
    for word in words:
        out.write(b"\nEnter a key word to insert: ")
        bucket = my_hash(word, m)
        out.write(b"Your key word hashed to %d\n" % bucket)
        if keys[bucket]:
            out.write(b"COLLISION - " + word + b" collides with " +
                      keys[bucket] + b"\n")
            slot = bucket
            collisions = 1
            while keys[slot]:
                slot = (bucket + quadratic_probing(collisions, m)) % m
                collisions += 1
                if collisions == 10000:
                    out.flush()
                    sys.stderr.write("Abort infinite loop in hash table\n")
                    return 1
            keys[slot] = word
        else:
            keys[bucket] = word
        used += 1
        out.write(b"".join(key + b", " for key in keys) + b"\n")
        out.write(b"Table load factor = " + load_factor(used, m) + b"\n")
    out.write(b"\nEnter a key word to insert: \n")
    return 0


sys.exit(main())
