// Hash table with open addressing and quadratic probing: a learner's
// solution in JavaScript (Node) that writes the dialogue exactly, and stops
// at the end of its input.
'use strict';
const fs = require('fs');

const chunks = [];
function write(text) {
  chunks.push(typeof text === 'string' ? Buffer.from(text, 'latin1') : text);
}
function flush() {
  const all = Buffer.concat(chunks);
  for (let at = 0; at < all.length;) {
    at += fs.writeSync(1, all, at, all.length - at);
  }
  chunks.length = 0;
}

function fold(word) {
  let sum = 0;
  for (let i = 0; i < word.length; i++) {
    const val = (word[i] << 24) >> 24;  // a C char is signed
    sum = (sum + ((val << (8 * (i % 4))) >>> 0)) >>> 0;
  }
  return sum;
}

function myHash(word, m) {
  return fold(word) % m;
}

function quadraticProbing(collisions, m) {
  write('probing after collision... \n');
  return Math.floor((collisions * collisions + collisions) / 2) % m;
}

// As C++ writes a float: six significant digits of its exact value,
// rounded half to even, trailing zeros dropped.
function general(value) {
  if (value === 0) {
    return '0';
  }
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, value);
  const bits = view.getUint32(0);
  const biased = (bits >>> 23) & 0xff;
  const fraction = bits & 0x7fffff;
  const mantissa = BigInt(biased === 0 ? fraction : fraction | 0x800000);
  const power = biased === 0 ? -149 : biased - 150;
  // The exact value is digits * 10^-scale.
  let digits = power >= 0 ? (mantissa << BigInt(power)).toString()
                          : (mantissa * 5n ** BigInt(-power)).toString();
  const scale = power >= 0 ? 0 : -power;
  let exponent = digits.length - 1 - scale;
  if (digits.length > 6) {
    let head = BigInt(digits.slice(0, 6));
    const rest = digits.slice(6);
    const half = '5' + '0'.repeat(rest.length - 1);
    if (rest > half || (rest === half && head % 2n === 1n)) {
      head += 1n;
    }
    digits = head.toString();
    if (digits.length > 6) {
      digits = digits.slice(0, 6);
      exponent += 1;
    }
  }
  digits = digits.replace(/0+$/, '') || '0';
  if (exponent < -4 || exponent >= 6) {
    const shown = digits.length > 1 ? digits[0] + '.' + digits.slice(1)
                                    : digits;
    return shown + 'e' + (exponent < 0 ? '-' : '+') +
           String(Math.abs(exponent)).padStart(2, '0');
  }
  if (exponent < 0) {
    return '0.' + '0'.repeat(-exponent - 1) + digits;
  }
  const whole = digits.slice(0, exponent + 1).padEnd(exponent + 1, '0');
  const rest = digits.slice(exponent + 1);
  return rest ? whole + '.' + rest : whole;
}

function isSpace(byte) {
  return byte === 32 || (byte >= 9 && byte <= 13);
}

function main() {
  const input = fs.readFileSync(0);
  const words = [];
  for (let i = 0; i < input.length;) {
    while (i < input.length && isSpace(input[i])) i++;
    const start = i;
    while (i < input.length && !isSpace(input[i])) i++;
    if (i > start) words.push(input.subarray(start, i));
  }
  write('Hash Table - Quadratdic (Practice - solved)\n');
  write('Enter an INTEGER SIZE for your hash table ' +
        '(ex: M=10, then 8, 16, 32, etc.): ');
  const size = words.length ? /^[+-]?[0-9]+/.exec(words[0].toString('latin1'))
                            : null;
  if (size === null) return 1;
  const m = Number(size[0]);
  if (size[0].length < words[0].length) {
    words[0] = words[0].subarray(size[0].length);
  } else {
    words.shift();
  }
  if (m <= 0 || m > 2147483647) return 1;
  write('Your hash function will create values from zero to ' + (m - 1) +
        '\n');
  const keys = new Array(m).fill(null);
  let used = 0;
  for (const word of words) {
    write('\nEnter a key word to insert: ');
    const bucket = myHash(word, m);
    write('Your key word hashed to ' + bucket + '\n');
    if (keys[bucket] !== null) {
      write('COLLISION - ');
      write(word);
      write(' collides with ');
      write(keys[bucket]);
      write('\n');
      let slot = bucket;
      let collisions = 1;
      while (keys[slot] !== null) {
        slot = (bucket + quadraticProbing(collisions, m)) % m;
        collisions++;
        if (collisions === 10000) {
          flush();
          process.stderr.write('Abort infinite loop in hash table\n');
          return 1;
        }
      }
      keys[slot] = word;
    } else {
      keys[bucket] = word;
    }
    used++;
    for (const key of keys) {
      if (key !== null) write(key);
      write(', ');
    }
    write('\nTable load factor = ' + general(Math.fround(used / m)) + '\n');
  }
  write('\nEnter a key word to insert: \n');
  return 0;
}

const status = main();
flush();
process.exitCode = status;
