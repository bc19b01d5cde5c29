#!/usr/bin/env python3
"""How well --check names mistakes, on seeded cases that no test uses.

For random inputs it makes transcripts in three ways and feeds each to
`hashprobe --check`:

  known    the dialogue with one known mistake (--mistakes TAG);
  several  the dialogue with a pair or a triple of known mistakes;
  unknown  the plain transcript with a mistake the catalogue lacks, made by
           editing it (a load factor as a percentage, a listing without
           its first slot, a collision report left out, ...);
  seeded   the dialogue written anew with a constant of its fold, its
           reduction, its offsets or its texts changed: a mistake that no
           variant models, shown in every step it touches.

For each report it also counts the differences shown in full that are told
in the dialogue's terms: a sentence after the caret that says what the
learner's line shows, beyond quoting both lines.

A set of named mistakes counts as right when it is the set put in, or when
the dialogue with the named set writes the transcript byte for byte. For
`unknown`, any named cause that does not write the transcript is wrong.

    bench/goals.py BUILD/hashprobe [CASES] [SEED] [KINDS]

KINDS, a list such as "seeded,unknown", draws only those kinds, to measure
them on a larger sample.
"""
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

TAGS = [
    "unsigned-bytes", "signed-reduction", "unshifted-bytes", "wide-fold",
    "code-points", "abs-fold", "cumulative-offsets", "square-offsets",
    "linear-probing", "probe-from-zero", "probe-counter-kept",
    "collision-per-probe", "probe-limit", "no-probe-limit",
    "limit-message-on-stdout", "lost-output", "skipped-duplicates",
    "lower-cased", "line-words", "size-line-ignored", "range-size",
    "table-size", "hash-after-probes", "wrong-occupant",
    "double-load-factor", "integer-load-factor", "load-factor-format",
    "late-load-factor", "missing-blank-line", "prompt-line-break",
    "trailing-space", "crlf", "echoed-input", "separators",
]

WORDS = ["cat", "act", "Cat", "dog", "god", "caf\u00e9", "na\u00efve",
         "extraordinarily", "a", "b", "c", "zz", "Hello", "worldwide",
         "\u00e9t\u00e9", "x"]


def run(args, data, timeout=60):
    return subprocess.run(args, input=data, capture_output=True,
                          timeout=timeout)


def case_input(rng):
    size = rng.choice([1, 2, 3, 5, 8, 10, 13, 16, 202, 2000])
    count = rng.randint(1, 12) if size > 3 else rng.randint(1, size + 2)
    words = [rng.choice(WORDS) for _ in range(count)]
    text = str(size)
    for word in words:
        text += rng.choice([" ", "\n", "\n", "\t"]) + word
    return (text + "\n").encode()


def named(report):
    """The sets of tags the summary names: one set, or one per choice of a
    tie ("[a] or [b]")."""
    summary = [line for line in report.splitlines()
               if re.match(r"^\d+ mistakes?: ", line)]
    if not summary:
        return [set()]
    choices = [set()]
    body = summary[0].split(": ", 1)[1]
    for part in re.split(r", (?=\[)| and (?=\[)", body):
        options = re.findall(r"\[([a-z0-9-]+)\]", part.split("(from")[0])
        if " or " in part:
            choices = [c | {o} for c in choices for o in options]
        else:
            choices = [c | set(options) for c in choices]
    return choices


def sentences(report):
    """How many differences the report shows in full, and how many of them
    have a sentence in the dialogue's terms: a line "  your ..." after the
    caret, not the bare quoting of both lines."""
    lines = report.splitlines()
    findings = told = 0
    for i, line in enumerate(lines):
        if re.match(r"^\S+:\d+:\d+: (the transcript|no output)", line):
            findings += 1
            said = next((l for l in lines[i + 1:i + 7]
                         if l.startswith("  your ")), None)
            if said and " reads " not in said:
                told += 1
    return findings, told


def writes(binary, tags, data, transcript):
    if not tags:
        return run([binary], data).stdout == transcript
    made = run([binary, "--mistakes", ",".join(sorted(tags))], data)
    return made.returncode != 2 and made.stdout == transcript


def unknown_edits():
    def load_factor_percent(t):
        head = b"Table load factor = "
        return b"\n".join(
            head + b"%g%%" % (float(l[len(head):]) * 100)
            if l.startswith(head) else l for l in t.split(b"\n"))

    def no_first_slot(t):
        return b"\n".join(l[2:] if l.startswith(b", ") and l.endswith(b", ")
                          else l for l in t.split(b"\n"))

    def no_collision_report(t):
        return b"\n".join(l for l in t.split(b"\n")
                          if not l.startswith(b"COLLISION - "))

    def shouted_trace(t):
        return t.replace(b"probing after collision... ",
                         b"PROBING AFTER COLLISION... ")

    def bucket_plus_one(t):
        return re.sub(rb"hashed to (\d+)",
                      lambda m: b"hashed to " + str(int(m[1]) + 1).encode(),
                      t, count=1)

    def goodbye(t):
        return t + b"Goodbye!\n"

    return [load_factor_percent, no_first_slot, no_collision_report,
            shouted_trace, bucket_plus_one, goodbye]


# A learner's program with a mistake that no variant models: the dialogue,
# written anew here, with one constant of its fold, its reduction, its
# offsets or its texts changed. Each writes what such a program writes.
def sign_extended(byte):
    return byte | 0xFFFFFF00 if byte >= 0x80 else byte


def fold_with(word, shift=8, lanes=4, start=0, step=0, xor=False):
    total = start
    for i, byte in enumerate(word):
        value = (sign_extended(byte) << (shift * (i % lanes))) & 0xFFFFFFFF
        value = (value + step) & 0xFFFFFFFF
        total = total ^ value if xor else (total + value) & 0xFFFFFFFF
    return total


def general(value, digits=6):
    return f"{value:.{digits}g}"


TEXTS = {
    "banner": "Hash Table - Quadratdic (Practice - solved)\n",
    "size": "Enter an INTEGER SIZE for your hash table "
            "(ex: M=10, then 8, 16, 32, etc.): ",
    "range": "Your hash function will create values from zero to ",
    "prompt": "\nEnter a key word to insert: ",
    "hash": "Your key word hashed to ",
    "collision": "COLLISION - ",
    "with": " collides with ",
    "trace": "probing after collision... \n",
    "load": "Table load factor = ",
}


def mutant_dialogue(data, mutation):
    """The dialogue's output for the input, with the mutation: (kind, key,
    value). None where the input gives no table."""
    kind, key, value = mutation
    texts = dict(TEXTS)
    if kind == "text":
        texts[key] = value
    tokens = data.split()
    if not tokens:
        return None
    try:
        M = int(tokens[0])
    except ValueError:
        return None
    if M <= 0:
        return None
    out = [texts["banner"], texts["size"], texts["range"], str(M - 1), "\n"]
    keys = [b""] * M
    used = 0

    def home(word):
        folded = fold_with(word, **(value if kind == "fold" else {}))
        if kind == "reduce":
            return value(folded, M)
        return folded % M

    def offset(n):
        if kind == "offset":
            return value(n, M)
        return n * (n + 1) // 2 % M

    for word in tokens[1:]:
        out += [texts["prompt"], texts["hash"]]
        bucket = home(word)
        out += [str(bucket), "\n"]
        slot = bucket
        if keys[bucket]:
            out += [texts["collision"], word.decode("latin-1"), texts["with"],
                    keys[bucket].decode("latin-1"), "\n"]
            n = 1
            while keys[slot]:
                out.append(texts["trace"])
                slot = (bucket + offset(n)) % M
                n += 1
                if n == 10000:
                    return "".join(out).encode("latin-1")
        keys[slot] = word
        used += 1
        out.append("".join(k.decode("latin-1") + ", " for k in keys) + "\n")
        out += [texts["load"], general(float32(used / M)), "\n"]
    out.append(texts["prompt"] + "\n")
    return "".join(out).encode("latin-1")


def float32(x):
    import struct
    return struct.unpack("f", struct.pack("f", x))[0]


MUTATIONS = [
    ("fold", "shift 7", {"shift": 7}),
    ("fold", "3 lanes", {"lanes": 3}),
    ("fold", "2 lanes", {"lanes": 2}),
    ("fold", "starts at 1", {"start": 1}),
    ("fold", "adds 1 a byte", {"step": 1}),
    ("fold", "xor", {"xor": True}),
    ("reduce", "mod M - 1", lambda f, M: f % (M - 1) if M > 1 else 0),
    ("reduce", "high half", lambda f, M: (f >> 16) % M),
    ("reduce", "mod M + 1", lambda f, M: f % (M + 1) % M),
    ("offset", "plus 1", lambda n, M: (n * (n + 1) // 2 + 1) % M),
    ("offset", "n (n + 1)", lambda n, M: n * (n + 1) % M),
    ("offset", "2 n", lambda n, M: 2 * n % M),
    ("offset", "n (n - 1) / 2 + 1", lambda n, M: (n * (n - 1) // 2 + 1) % M),
    ("text", "hash", "Your word hashed to "),
    ("text", "load", "Load factor: "),
    ("text", "collision", "Collision: "),
    ("text", "trace", "probing...\n"),
    ("text", "range", "Values go from 0 to "),
]


def main():
    binary = sys.argv[1]
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 2026)
    kinds = (sys.argv[4].split(",") if len(sys.argv) > 4 else
             ["known", "several", "unknown", "seeded"])
    tally = {"known": [0, 0, 0], "several": [0, 0, 0], "unknown": [0, 0, 0],
             "seeded": [0, 0, 0]}
    said = [0, 0]
    wrong_cases = []
    with tempfile.TemporaryDirectory() as scratch:
        inputs = Path(scratch) / "in.txt"
        for _ in range(cases):
            data = case_input(rng)
            inputs.write_bytes(data)
            reference = run([binary], data).stdout
            kind = rng.choice(kinds)
            if kind == "unknown":
                edit = rng.choice(unknown_edits())
                transcript = edit(reference)
                tags = None
            elif kind == "seeded":
                mutation = rng.choice(MUTATIONS)
                transcript = mutant_dialogue(data, mutation)
                if transcript is None:
                    continue
                edit = mutation
                tags = None
            else:
                size = 1 if kind == "known" else rng.choice([2, 3])
                tags = set(rng.sample(TAGS, size))
                made = run([binary, "--mistakes", ",".join(sorted(tags))],
                           data)
                if made.returncode == 2:
                    continue  # two of them replace one rule
                transcript = made.stdout
            if transcript == reference:
                continue  # the mistake does not show on this input
            report = run([binary, "--check", str(inputs)], transcript,
                         timeout=120).stdout.decode(errors="replace")
            choices = named(report)
            right = any(writes(binary, c, data, transcript) or c == tags
                        for c in choices)
            if kind == "seeded" and edit[0] == "text":
                # A fixed text written otherwise is named as such.
                right = right or all(c <= {"text"} for c in choices)
            counts = tally[kind]
            counts[0] += 1
            findings, told = sentences(report)
            said[0] += findings
            said[1] += told
            if kind in ("unknown", "seeded"):
                if any(choices) and not right:
                    counts[2] += 1
                    wrong_cases.append((kind, data, edit if kind == "seeded"
                                        else edit.__name__, choices))
                else:
                    counts[1] += 1
            elif right:
                counts[1] += 1
            else:
                if any(choices):
                    counts[2] += 1
                wrong_cases.append((kind, data, sorted(tags), choices))
    for kind, (shown, right, wrong) in tally.items():
        if shown:
            print(f"{kind:8} {shown:4} transcripts: {right / shown:6.1%} "
                  f"right, {wrong / shown:6.1%} with a wrong cause")
    if said[0]:
        print(f"sentences: {said[1]} of {said[0]} differences told in the "
              f"dialogue's terms ({said[1] / said[0]:.1%})")
    for case in wrong_cases[:20]:
        print("  missed:", case)


if __name__ == "__main__":
    main()
