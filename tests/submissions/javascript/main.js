// Hash table with open addressing and quadratic probing, in JavaScript: the
// dialogue exactly, on the bytes of the input.
"use strict";
const fs = require("fs");

const chunks = [];
function write(text) {
  chunks.push(typeof text === "string" ? Buffer.from(text, "latin1") : text);
}
function flush() {
  const all = Buffer.concat(chunks);
  chunks.length = 0;
  for (let at = 0; at < all.length; ) {
    at += fs.writeSync(1, all, at);
  }
}

function fold(word) {
  let sum = 0;
  for (let i = 0; i < word.length; i++) {
    const val = (word[i] << 24) >> 24; // sign-extended
    sum = (sum + (val << (8 * (i % 4)))) >>> 0;
  }
  return sum;
}

function quadraticProbing(collisions, m) {
  write("probing after collision... \n");
  return ((collisions * collisions + collisions) / 2) % m;
}

// As C++ writes a float: six significant digits, rounded half to even from
// the value's exact binary expansion, trailing zeros dropped.
function load(f) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, f);
  const bits = view.getBigUint64(0);
  let power = Number((bits >> 52n) & 0x7ffn);
  let n = bits & ((1n << 52n) - 1n);
  if (power === 0) power = 1;
  else n |= 1n << 52n;
  power -= 1075; // f = n * 2^power
  let scale = 0; // f = n / 10^scale
  if (power >= 0) n <<= BigInt(power);
  else {
    n *= 5n ** BigInt(-power);
    scale = -power;
  }
  const length = n.toString().length;
  let exponent = length - 1 - scale;
  if (length > 6) {
    const unit = 10n ** BigInt(length - 6);
    let q = n / unit;
    const r = n % unit;
    const half = unit / 2n;
    if (r > half || (r === half && q % 2n === 1n)) q++;
    if (q === 1000000n) {
      q = 100000n;
      exponent++;
    }
    n = q;
  } else {
    n *= 10n ** BigInt(6 - length);
  }
  const digits = n.toString();
  const strip = (text) => (text.includes(".") ? text.replace(/\.?0+$/, "") : text);
  if (exponent < -4 || exponent >= 6) {
    const sign = exponent < 0 ? "-" : "+";
    const shown = String(Math.abs(exponent)).padStart(2, "0");
    return strip(digits[0] + "." + digits.slice(1)) + "e" + sign + shown;
  }
  if (exponent >= 0) {
    return strip(digits.slice(0, exponent + 1) + "." + digits.slice(exponent + 1));
  }
  return strip("0." + "0".repeat(-exponent - 1) + digits);
}

function main() {
  const input = fs.readFileSync(0);
  const words = [];
  for (let i = 0; i < input.length; ) {
    while (i < input.length && (input[i] === 32 || (input[i] >= 9 && input[i] <= 13))) i++;
    const start = i;
    while (i < input.length && !(input[i] === 32 || (input[i] >= 9 && input[i] <= 13))) i++;
    if (i > start) words.push(input.subarray(start, i));
  }
  write("Hash Table - Quadratdic (Practice - solved)\n");
  write("Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, 32, etc.): ");
  const m = words.length ? Number(words[0].toString("latin1")) : NaN;
  if (!Number.isInteger(m) || m <= 0 || m > 2147483647) {
    flush();
    return 1;
  }
  write(`Your hash function will create values from zero to ${m - 1}\n`);
  const keys = new Array(m).fill(null);
  let used = 0;
  for (const word of words.slice(1)) {
    write("\nEnter a key word to insert: ");
    const home = fold(word) % m;
    write(`Your key word hashed to ${home}\n`);
    let slot = home;
    if (keys[home] !== null) {
      write("COLLISION - ");
      write(word);
      write(" collides with ");
      write(keys[home]);
      write("\n");
      let collisions = 1;
      while (keys[slot] !== null) {
        slot = (home + quadraticProbing(collisions, m)) % m;
        collisions++;
        if (collisions === 10000) {
          flush();
          process.stderr.write("Abort infinite loop in hash table\n");
          return 1;
        }
      }
    }
    keys[slot] = word;
    used++;
    for (const key of keys) {
      if (key !== null) write(key);
      write(", ");
    }
    write(`\nTable load factor = ${load(Math.fround(used / m))}\n`);
    if (chunks.length > 4096) flush();
  }
  write("\nEnter a key word to insert: \n");
  flush();
  return 0;
}

process.exitCode = main();
