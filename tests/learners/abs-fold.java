// A learner's hash table in Java: the fold is summed in an int, and
// Math.abs() of it is reduced with %, so a fold with its top bit set lands
// elsewhere. The load factor is a float, written as Java writes one.
import java.nio.charset.StandardCharsets;
import java.util.Scanner;

public class HashTable {
  static int myHash(String s, int M) {
    byte[] bytes = s.getBytes(StandardCharsets.UTF_8);
    int sum = 0;
    for (int i = 0; i < bytes.length; i++) {
      sum += bytes[i] << (8 * (i % 4));
    }
    return Math.abs(sum) % M;
  }

  static int quadraticProbing(int collisions, int M) {
    System.out.println("probing after collision... ");
    return (collisions * collisions + collisions) / 2 % M;
  }

  static void printKeys(String[] keys, int M) {
    StringBuilder line = new StringBuilder();
    for (int i = 0; i < M; i++) {
      line.append(keys[i]).append(", ");
    }
    System.out.println(line);
  }

  public static void main(String[] args) {
    Scanner in = new Scanner(System.in, StandardCharsets.UTF_8);
    System.out.println("Hash Table - Quadratdic (Practice - solved)");
    System.out.print(
        "Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, 32, etc.): ");
    int M = in.nextInt();
    System.out.println("Your hash function will create values from zero to " + (M - 1));
    String[] keys = new String[M];
    for (int i = 0; i < M; i++) {
      keys[i] = "";
    }
    float bucketsUsed = 0;
    while (true) {
      System.out.print("\nEnter a key word to insert: ");
      if (!in.hasNext()) {
        System.out.println();
        return;
      }
      String myWord = in.next();
      int bucketId = myHash(myWord, M);
      System.out.println("Your key word hashed to " + bucketId);
      int newBucketId = bucketId;
      if (!keys[bucketId].equals("")) {
        System.out.println("COLLISION - " + myWord + " collides with " + keys[bucketId]);
        int collisions = 1;
        while (!keys[newBucketId].equals("")) {
          newBucketId = (bucketId + quadraticProbing(collisions, M)) % M;
          collisions++;
          if (collisions == 10000) {
            System.err.println("Abort infinite loop in hash table");
            System.exit(1);
          }
        }
      }
      keys[newBucketId] = myWord;
      bucketsUsed++;
      printKeys(keys, M);
      System.out.println("Table load factor = " + bucketsUsed / M);
    }
  }
}
