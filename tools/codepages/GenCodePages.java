// Writes sqlserver/text/codepage_tables.cc: the byte and pair tables of the Windows
// code pages that SQL Server collations select.
//
// Run by hand from the repository root with a JDK (17 or later):
//   java tools/codepages/GenCodePages.java > sqlserver/text/codepage_tables.cc
//
// The JDK's MS932/MS936/MS949/MS950, windows-125x, IBM437, IBM850 and
// x-windows-874 charsets follow the published Windows mappings. Each byte and
// each (opening byte, next byte) pair is decoded with a strict decoder; an
// entry is kept only when it decodes to exactly one BMP character that is not
// U+FFFD and not in the private-use area U+E000..U+F8FF (the user-defined
// ranges of the double-byte pages). Everything else reads as U+FFFD.
// The generator stops with an error if the pair counts or the opening-byte
// ranges differ from the published tables, so a different JDK cannot quietly
// change the output.
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;
import java.util.ArrayList;
import java.util.List;

public class GenCodePages {
  static final int UNDEFINED = 0xFFFD;

  record Page(int number, String charset, int expectedPairs, int[][] leadRanges) {}

  static final Page[] PAGES = {
    new Page(437, "IBM437", 0, new int[][] {}),
    new Page(850, "IBM850", 0, new int[][] {}),
    new Page(874, "x-windows-874", 0, new int[][] {}),
    new Page(1250, "windows-1250", 0, new int[][] {}),
    new Page(1251, "windows-1251", 0, new int[][] {}),
    new Page(1252, "windows-1252", 0, new int[][] {}),
    new Page(1253, "windows-1253", 0, new int[][] {}),
    new Page(1254, "windows-1254", 0, new int[][] {}),
    new Page(1255, "windows-1255", 0, new int[][] {}),
    new Page(1256, "windows-1256", 0, new int[][] {}),
    new Page(1257, "windows-1257", 0, new int[][] {}),
    new Page(1258, "windows-1258", 0, new int[][] {}),
    new Page(932, "MS932", 7724, new int[][] {{0x81, 0x9F}, {0xE0, 0xFC}}),
    new Page(936, "MS936", 21791, new int[][] {{0x81, 0xFE}}),
    new Page(949, "MS949", 17048, new int[][] {{0x81, 0xFE}}),
    new Page(950, "MS950", 13503, new int[][] {{0x81, 0xFE}}),
  };

  static int decode(Charset charset, byte... bytes) {
    CharsetDecoder decoder = charset.newDecoder()
        .onMalformedInput(CodingErrorAction.REPORT)
        .onUnmappableCharacter(CodingErrorAction.REPORT);
    String text;
    try {
      text = decoder.decode(ByteBuffer.wrap(bytes)).toString();
    } catch (CharacterCodingException e) {
      return UNDEFINED;
    }
    if (text.length() != 1) return UNDEFINED;
    char c = text.charAt(0);
    if (Character.isSurrogate(c) || (c >= 0xE000 && c <= 0xF8FF)) return UNDEFINED;
    return c;
  }

  static boolean opens(Page page, int b) {
    for (int[] range : page.leadRanges()) {
      if (b >= range[0] && b <= range[1]) return true;
    }
    return false;
  }

  static void fail(String text) {
    System.err.println("GenCodePages: " + text);
    System.exit(1);
  }

  static void printRow(StringBuilder out, int[] values, String indent) {
    for (int i = 0; i < values.length; i++) {
      if (i % 16 == 0) out.append(i == 0 ? indent : "\n" + indent);
      else out.append(' ');
      out.append(String.format("0x%04X,", values[i]));
    }
    out.append('\n');
  }

  static void writeSingleBytes(StringBuilder out, Page page, Charset charset) {
    int[] high = new int[128];
    for (int b = 0; b < 256; b++) {
      int c = opens(page, b) ? UNDEFINED : decode(charset, (byte) b);
      if (b < 0x80) {
        if (c != b) fail(page.charset() + " does not map byte " + b + " to itself");
      } else {
        high[b - 0x80] = c;
      }
    }
    out.append(String.format("// Bytes 0x80..0xFF of code page %d.\n", page.number()));
    out.append(String.format("constexpr uint16_t kHigh%d[128] = {\n", page.number()));
    printRow(out, high, "  ");
    out.append("};\n\n");
  }

  // Rows of 256 characters indexed by the next byte; row 0 is shared by the
  // opening bytes that complete no pair.
  static void writePairs(StringBuilder out, Page page, Charset charset) {
    List<int[]> rows = new ArrayList<>();
    List<Integer> rowLeads = new ArrayList<>();
    int[] empty = new int[256];
    java.util.Arrays.fill(empty, UNDEFINED);
    rows.add(empty);
    rowLeads.add(-1);
    int[] rowOf = new int[256];
    int pairs = 0;
    for (int lead = 0x80; lead < 256; lead++) {
      int[] row = new int[256];
      int found = 0;
      for (int next = 0; next < 256; next++) {
        row[next] = decode(charset, (byte) lead, (byte) next);
        if (row[next] != UNDEFINED) found++;
      }
      if (found > 0 && !opens(page, lead)) {
        fail(String.format("%s has pairs under 0x%02X, which opens no pair", page.charset(), lead));
      }
      if (!opens(page, lead)) continue;
      pairs += found;
      if (found == 0) {
        rowOf[lead] = 1;
      } else {
        rows.add(row);
        rowLeads.add(lead);
        rowOf[lead] = rows.size();
      }
    }
    if (pairs != page.expectedPairs()) {
      fail(String.format("%s has %d pairs, not %d", page.charset(), pairs, page.expectedPairs()));
    }
    if (rows.size() > 255) fail("too many pair rows");
    int n = page.number();
    out.append(String.format("// Pairs of code page %d: one row per opening byte, indexed by the next byte.\n", n));
    out.append(String.format("constexpr uint16_t kPairs%d[%d][256] = {\n", n, rows.size()));
    for (int i = 0; i < rows.size(); i++) {
      out.append(rowLeads.get(i) < 0 ? "  // no pairs\n"
                                     : String.format("  // 0x%02X\n", rowLeads.get(i)));
      out.append("  {\n");
      printRow(out, rows.get(i), "    ");
      out.append("  },\n");
    }
    out.append("};\n\n");
    out.append(String.format("// Row of each opening byte, plus one; 0 for bytes that open no pair.\n"));
    out.append(String.format("constexpr uint8_t kPairRow%d[256] = {\n", n));
    for (int b = 0; b < 256; b++) {
      if (b % 16 == 0) out.append(b == 0 ? "  " : "\n  ");
      else out.append(' ');
      out.append(String.format("%3d,", rowOf[b]));
    }
    out.append("\n};\n\n");
  }

  public static void main(String[] args) {
    StringBuilder out = new StringBuilder();
    out.append("// Generated by tools/codepages/GenCodePages.java from the JDK's charsets; do not edit.\n");
    out.append("// Regenerate from the repository root with:\n");
    out.append("//   java tools/codepages/GenCodePages.java > sqlserver/text/codepage_tables.cc\n");
    out.append("// Each byte and each (opening byte, next byte) pair was decoded with a strict\n");
    out.append("// decoder; entries that are undefined, or that land in the private-use area\n");
    out.append("// U+E000..U+F8FF, read as U+FFFD.\n");
    out.append("#include \"sqlserver/text/codepage_table.h\"\n\n");
    out.append("namespace sqlserver {\n\nnamespace {\n\n");
    for (Page page : PAGES) {
      Charset charset = Charset.forName(page.charset());
      writeSingleBytes(out, page, charset);
      if (page.expectedPairs() > 0) writePairs(out, page, charset);
    }
    out.append("}  // namespace\n\n");
    for (Page page : PAGES) {
      int n = page.number();
      if (page.expectedPairs() > 0) {
        out.append(String.format(
            "constinit const CodePage kCodePage%d = makeDoubleBytePage(%d, kHigh%d, kPairRow%d, kPairs%d);\n",
            n, n, n, n, n));
      } else {
        out.append(String.format(
            "constinit const CodePage kCodePage%d = makeSingleBytePage(%d, kHigh%d);\n", n, n, n));
      }
    }
    out.append("\n}  // namespace sqlserver\n");
    System.out.print(out);
  }
}
