// A learner's hash table in JavaScript. Its numbers are doubles, so the
// load factor is written as JavaScript writes a number: 0.3333333333333333,
// and 1 for a full table.
const words = require("fs").readFileSync(0, "utf8").split(/\s+/).filter(Boolean);

function myHash(word, M) {
  let sum = 0;
  for (let i = 0; i < word.length; i++) {
    sum += word.charCodeAt(i) << (8 * (i % 4));
  }
  return sum % M;
}

function quadraticProbing(collisions, M) {
  process.stdout.write("probing after collision... \n");
  return ((collisions * collisions + collisions) / 2) % M;
}

function printKeys(keys) {
  process.stdout.write(keys.map((key) => key + ", ").join("") + "\n");
}

process.stdout.write("Hash Table - Quadratdic (Practice - solved)\n");
process.stdout.write(
  "Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, 32, etc.): ");
const M = parseInt(words.shift(), 10);
process.stdout.write("Your hash function will create values from zero to " + (M - 1) + "\n");
const keys = new Array(M).fill("");
let bucketsUsed = 0;
for (const myWord of words) {
  process.stdout.write("\nEnter a key word to insert: ");
  const bucketId = myHash(myWord, M);
  process.stdout.write("Your key word hashed to " + bucketId + "\n");
  let newBucketId = bucketId;
  if (keys[bucketId] !== "") {
    process.stdout.write("COLLISION - " + myWord + " collides with " + keys[bucketId] + "\n");
    let collisions = 1;
    while (keys[newBucketId] !== "") {
      newBucketId = (bucketId + quadraticProbing(collisions, M)) % M;
      collisions++;
      if (collisions === 10000) {
        process.stderr.write("Abort infinite loop in hash table\n");
        process.exit(1);
      }
    }
  }
  keys[newBucketId] = myWord;
  bucketsUsed++;
  printKeys(keys);
  process.stdout.write("Table load factor = " + bucketsUsed / M + "\n");
}
process.stdout.write("\nEnter a key word to insert: \n");
