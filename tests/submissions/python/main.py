# Hash table with open addressing and quadratic probing, in Python: the
# dialogue exactly, on the bytes of the input.
import struct
import sys

out = sys.stdout.buffer


def fold(word):
    total = 0
    for i, byte in enumerate(word):
        val = (byte - 256 if byte >= 128 else byte) & 0xFFFFFFFF
        total = (total + (val << (8 * (i % 4)))) & 0xFFFFFFFF
    return total


def quadratic_probing(collisions, m):
    out.write(b"probing after collision... \n")
    return (collisions * collisions + collisions) // 2 % m


def main():
    words = sys.stdin.buffer.read().split()
    out.write(b"Hash Table - Quadratdic (Practice - solved)\n")
    out.write(b"Enter an INTEGER SIZE for your hash table "
              b"(ex: M=10, then 8, 16, 32, etc.): ")
    try:
        m = int(words[0])
    except (IndexError, ValueError):
        return 1
    if m <= 0 or m > 2147483647:
        return 1
    out.write(b"Your hash function will create values from zero to %d\n"
              % (m - 1))
    keys = [b""] * m
    used = 0
    for word in words[1:]:
        out.write(b"\nEnter a key word to insert: ")
        home = fold(word) % m
        out.write(b"Your key word hashed to %d\n" % home)
        slot = home
        if keys[home]:
            out.write(b"COLLISION - " + word + b" collides with " + keys[home]
                      + b"\n")
            collisions = 1
            while keys[slot]:
                slot = (home + quadratic_probing(collisions, m)) % m
                collisions += 1
                if collisions == 10000:
                    out.flush()
                    sys.stderr.write("Abort infinite loop in hash table\n")
                    return 1
        keys[slot] = word
        used += 1
        out.write(b"".join(k + b", " for k in keys) + b"\n")
        # The quotient in single precision, as a float divides.
        load = struct.unpack("f", struct.pack("f", used / m))[0]
        out.write(b"Table load factor = %s\n" % ("%g" % load).encode())
    out.write(b"\nEnter a key word to insert: \n")
    return 0


sys.exit(main())
