#!/usr/bin/env python3
"""How well --check names mistakes, on seeded cases that no test uses.

For random inputs it makes transcripts in three ways and feeds each to
`hashprobe --check`:

  known    the dialogue with one known mistake (--mistakes TAG);
  several  the dialogue with a pair or a triple of known mistakes;
  unknown  the plain transcript with a mistake the catalogue lacks, made by
           editing it (a load factor as a percentage, a listing without
           its first slot, a collision report left out, ...).

A set of named mistakes counts as right when it is the set put in, or when
the dialogue with the named set writes the transcript byte for byte. For
`unknown`, any named cause that does not write the transcript is wrong.

    bench/goals.py BUILD/hashprobe [CASES] [SEED]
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


def main():
    binary = sys.argv[1]
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 2026)
    tally = {"known": [0, 0, 0], "several": [0, 0, 0], "unknown": [0, 0, 0]}
    wrong_cases = []
    with tempfile.TemporaryDirectory() as scratch:
        inputs = Path(scratch) / "in.txt"
        for _ in range(cases):
            data = case_input(rng)
            inputs.write_bytes(data)
            reference = run([binary], data).stdout
            kind = rng.choice(["known", "several", "unknown"])
            if kind == "unknown":
                edit = rng.choice(unknown_edits())
                transcript = edit(reference)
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
            counts = tally[kind]
            counts[0] += 1
            if kind == "unknown":
                if any(choices) and not right:
                    counts[2] += 1
                    wrong_cases.append((kind, data, edit.__name__, choices))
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
    for case in wrong_cases[:20]:
        print("  missed:", case)


if __name__ == "__main__":
    main()
