// Hash table with open addressing and quadratic probing, in Java: the
// dialogue exactly, on the bytes of the input.
import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.math.BigDecimal;
import java.math.MathContext;
import java.math.RoundingMode;
import java.util.ArrayList;
import java.util.List;

public class Main {
  static PrintStream out = new PrintStream(new BufferedOutputStream(System.out, 1 << 16), false);

  static int fold(byte[] s) {
    int sum = 0;
    for (int i = 0; i < s.length; i++) {
      sum += s[i] << (8 * (i % 4));
    }
    return sum;
  }

  static int quadraticProbing(int collisions, int m) {
    out.print("probing after collision... \n");
    return (collisions * collisions + collisions) / 2 % m;
  }

  static List<byte[]> words() throws IOException {
    byte[] in = System.in.readAllBytes();
    List<byte[]> words = new ArrayList<>();
    int i = 0;
    while (i < in.length) {
      while (i < in.length && isSpace(in[i])) i++;
      int start = i;
      while (i < in.length && !isSpace(in[i])) i++;
      if (i > start) words.add(java.util.Arrays.copyOfRange(in, start, i));
    }
    return words;
  }

  static boolean isSpace(byte b) {
    return b == ' ' || (b >= '\t' && b <= '\r');
  }

  // As C++ writes a float: six significant digits, rounded half to even
  // from the value's exact binary expansion, trailing zeros dropped.
  static String load(float f) {
    BigDecimal value = new BigDecimal((double) f).round(new MathContext(6, RoundingMode.HALF_EVEN));
    int exponent = value.precision() - value.scale() - 1;
    if (exponent < -4 || exponent >= 6) {
      String digits = value.movePointLeft(exponent).stripTrailingZeros().toPlainString();
      return String.format("%se%s%02d", digits, exponent < 0 ? "-" : "+", Math.abs(exponent));
    }
    return value.stripTrailingZeros().toPlainString();
  }

  public static void main(String[] args) throws IOException {
    List<byte[]> words = words();
    out.print("Hash Table - Quadratdic (Practice - solved)\n");
    out.print("Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, 32, etc.): ");
    int m;
    try {
      m = Integer.parseInt(new String(words.get(0), "ISO-8859-1"));
    } catch (RuntimeException e) {
      out.flush();
      System.exit(1);
      return;
    }
    if (m <= 0) {
      out.flush();
      System.exit(1);
    }
    out.print("Your hash function will create values from zero to " + (m - 1) + "\n");
    byte[][] keys = new byte[m][];
    float used = 0;
    for (int w = 1; w < words.size(); w++) {
      byte[] word = words.get(w);
      out.print("\nEnter a key word to insert: ");
      int home = Integer.remainderUnsigned(fold(word), m);
      out.print("Your key word hashed to " + home + "\n");
      int slot = home;
      if (keys[home] != null) {
        out.print("COLLISION - ");
        out.write(word);
        out.print(" collides with ");
        out.write(keys[home]);
        out.print("\n");
        int collisions = 1;
        while (keys[slot] != null) {
          slot = (home + quadraticProbing(collisions, m)) % m;
          collisions++;
          if (collisions == 10000) {
            out.flush();
            System.err.println("Abort infinite loop in hash table");
            System.exit(1);
          }
        }
      }
      keys[slot] = word;
      used++;
      for (byte[] key : keys) {
        if (key != null) out.write(key);
        out.print(", ");
      }
      out.print("\nTable load factor = " + load(used / m) + "\n");
    }
    out.print("\nEnter a key word to insert: \n");
    out.flush();
  }
}
