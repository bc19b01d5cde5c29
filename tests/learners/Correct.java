// Hash table with open addressing and quadratic probing: a learner's
// solution in Java that writes the dialogue exactly, and stops at the end
// of its input.
import java.io.BufferedOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.math.BigDecimal;
import java.math.MathContext;
import java.math.RoundingMode;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

public class Correct {
  static OutputStream out =
      new BufferedOutputStream(new FileOutputStream(FileDescriptor.out), 1 << 16);

  static void write(String text) throws IOException {
    out.write(text.getBytes(StandardCharsets.ISO_8859_1));
  }

  static int fold(byte[] word) {
    int sum = 0;
    for (int i = 0; i < word.length; i++) {
      int val = word[i];  // a byte is signed, as a C char is
      sum += val << (8 * (i % 4));
    }
    return sum;
  }

  static int myHash(byte[] word, int m) {
    return Integer.remainderUnsigned(fold(word), m);
  }

  static int quadraticProbing(int collisions, int m) throws IOException {
    write("probing after collision... \n");
    return (collisions * collisions + collisions) / 2 % m;
  }

  // As C++ writes a float: six significant digits of its exact value,
  // rounded half to even, trailing zeros dropped.
  static String general(float value) {
    if (value == 0) {
      return "0";
    }
    BigDecimal d = new BigDecimal((double) value)
        .round(new MathContext(6, RoundingMode.HALF_EVEN)).stripTrailingZeros();
    int exponent = d.precision() - d.scale() - 1;
    if (exponent < -4 || exponent >= 6) {
      String digits = d.unscaledValue().toString();
      String mantissa = digits.length() > 1
          ? digits.charAt(0) + "." + digits.substring(1) : digits;
      return mantissa + "e" + (exponent < 0 ? "-" : "+")
          + String.format(Locale.ROOT, "%02d", Math.abs(exponent));
    }
    return d.toPlainString();
  }

  static boolean isSpace(int b) {
    return b == ' ' || (b >= 9 && b <= 13);
  }

  static int run() throws IOException {
    byte[] input = System.in.readAllBytes();
    List<byte[]> words = new ArrayList<>();
    for (int i = 0; i < input.length;) {
      while (i < input.length && isSpace(input[i])) i++;
      int start = i;
      while (i < input.length && !isSpace(input[i])) i++;
      if (i > start) words.add(java.util.Arrays.copyOfRange(input, start, i));
    }
    write("Hash Table - Quadratdic (Practice - solved)\n");
    write("Enter an INTEGER SIZE for your hash table "
        + "(ex: M=10, then 8, 16, 32, etc.): ");
    if (words.isEmpty()) return 1;
    String first = new String(words.get(0), StandardCharsets.ISO_8859_1);
    java.util.regex.Matcher size =
        java.util.regex.Pattern.compile("^[+-]?[0-9]+").matcher(first);
    if (!size.find()) return 1;
    long big;
    try {
      big = Long.parseLong(size.group());
    } catch (NumberFormatException e) {
      return 1;
    }
    if (size.end() < first.length()) {
      words.set(0, java.util.Arrays.copyOfRange(words.get(0), size.end(),
          words.get(0).length));
    } else {
      words.remove(0);
    }
    if (big <= 0 || big > Integer.MAX_VALUE) return 1;
    int m = (int) big;
    write("Your hash function will create values from zero to " + (m - 1) + "\n");
    byte[][] keys = new byte[m][];
    float bucketsUsed = 0;
    for (byte[] word : words) {
      write("\nEnter a key word to insert: ");
      int bucket = myHash(word, m);
      write("Your key word hashed to " + bucket + "\n");
      if (keys[bucket] != null) {
        write("COLLISION - ");
        out.write(word);
        write(" collides with ");
        out.write(keys[bucket]);
        write("\n");
        int slot = bucket;
        int collisions = 1;
        while (keys[slot] != null) {
          slot = (bucket + quadraticProbing(collisions, m)) % m;
          collisions++;
          if (collisions == 10000) {
            out.flush();
            System.err.println("Abort infinite loop in hash table");
            return 1;
          }
        }
        keys[slot] = word;
      } else {
        keys[bucket] = word;
      }
      bucketsUsed++;
      for (byte[] key : keys) {
        if (key != null) out.write(key);
        write(", ");
      }
      write("\nTable load factor = " + general(bucketsUsed / m) + "\n");
    }
    write("\nEnter a key word to insert: \n");
    return 0;
  }

  public static void main(String[] args) throws IOException {
    int status = run();
    out.flush();
    System.exit(status);
  }
}
