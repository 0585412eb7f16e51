/*
 * Checks what a lookup in a keyfile returns, through the get helper and through direct
 * ini_getstring calls. A table pairs small file contents with the value one lookup must give. Each
 * row is written to disk and read with the default DEF, so a key that is not found cannot be
 * mistaken for one with an empty value. Separate tests cover missing paths and a null default,
 * arguments that are refused, and results cut to a small caller's buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KeyfileTestUtil.h"
#include "TestSupport.h"

using keyfiletest::get;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// One lookup and its result. The contents are a std::string because two rows hold a NUL byte that
// has to reach the disk.
struct ReadCase {
    const char* what;
    std::string file;
    std::string section;
    std::string key;
    std::string expected; // "DEF" when the default must come back
};

// Fills exactly one 511-byte piece, so whatever follows on the same line opens the next piece and
// is parsed as if it began a line: k=tail becomes a key and [t] a header.
const std::string kLong(511, 'x');

// The NUL rows pass the length 14 because the bare literal would end at the NUL: 4 bytes for the
// header line, 6 for the k line with its NUL and line feed, 4 for the j line. In the last row "k="
// uses 2 of the 511 bytes of the first piece, which leaves 509 of the 600 v's as the value.
const std::vector<ReadCase> kReadCases = {
    // The value as read.
    {"list cut at first semicolon", "[s]\nk=8.8.8.8;8.8.4.4;\n", "s", "k", "8.8.8.8"},
    {"trailing semicolon", "[s]\nk=ccmp;\n", "s", "k", "ccmp"},
    {"semicolon inside quotes", "[s]\nk=\"ccmp;\"\n", "s", "k", "ccmp;"},
    {"spaces and comment", "[s]\nK = value ; note\n", "s", "k", "value"},
    {"quoted with comment after", "[s]\nk = \"a;b\" # note\n", "s", "k", "a;b"},
    {"escaped quotes", "[s]\nk=\"say \\\"hi\\\"\"\n", "s", "k", "say \"hi\""},
    {"empty value", "[s]\nk=\n", "s", "k", ""},
    {"doubled quotes", "[s]\nk=\"a\"\"b\"\n", "s", "k", "a\"b"},
    {"empty quoted", "[s]\nk = \"\"\n", "s", "k", ""},
    {"lone quote", "[s]\nk=\"\n", "s", "k", "\""},
    {"quote only at start", "[s]\nk=\"abc\n", "s", "k", "\"abc"},
    {"hash ends value", "[s]\nk=a#b\n", "s", "k", "a"},
    {"control bytes are whitespace", "[s]\n\t\x01k\x1f=\x02v\x7f\x0b\n", "s", "k", "v\x7f"},
    {"high bytes are ordinary", "[s]\nk=\xc3\xa9\xff\xfe\n", "s", "k", "\xc3\xa9\xff\xfe"},
    {"CR LF line", "[s]\r\nk=v\r\nj=w\r\n", "s", "j", "w"},
    {"last line without line feed", "[s]\nk=v", "s", "k", "v"},
    {"NUL byte ends the value", std::string("[s]\nk=a\0b\nj=2\n", 14), "s", "j", "2"},
    {"NUL byte cut", std::string("[s]\nk=a\0b\nj=2\n", 14), "s", "k", "a"},
    // Names and separators.
    {"key in other case", "[connection]\nID=abc\n", "connection", "id", "abc"},
    {"section in other case", "[Connection]\nid=abc\n", "connection", "id", "abc"},
    {"colon separator", "[s]\nk: v\n", "s", "k", "v"},
    {"equals wins over colon", "[s]\na:b=c\n", "s", "a:b", "c"},
    {"colon before equals is part of name", "[s]\na:b=c\n", "s", "a", "DEF"},
    {"longer name does not match", "[s]\nidentity=x\n", "s", "id", "DEF"},
    {"shorter name does not match", "[s]\ni=x\n", "s", "id", "DEF"},
    {"semicolon comment skipped", "[s]\n;k=1\nk=2\n", "s", "k", "2"},
    {"hash comment skipped", "[s]\n   # k=1\nk=2\n", "s", "k", "2"},
    {"line without separator skipped", "[s]\nk\nk=2\n", "s", "k", "2"},
    {"first key wins", "[s]\nk=1\nk=2\n", "s", "k", "1"},
    {"header with blanks", "  [ s\t]  junk\nk=1\n", "s", "k", "1"},
    {"header up to last bracket", "[s]x]\nk=1\n", "s]x", "k", "1"},
    // Where a section ends.
    {"key of next section invisible", "[s]\n[t]\nk=1\n", "s", "k", "DEF"},
    {"bracket line without close ends section", "[s]\n[t\nk=1\n", "s", "k", "DEF"},
    {"second section of same name invisible", "[s]\na=1\n[s]\nk=2\n", "s", "k", "DEF"},
    {"first of two same sections", "[s]\nk=1\n[s]\nk=2\n", "s", "k", "1"},
    {"unnamed section above first header", "k=0\n[s]\nk=1\n", "", "k", "0"},
    {"unnamed section ends at header", "[s]\nk=1\n", "", "k", "DEF"},
    {"missing section", "[t]\nk=1\n", "s", "k", "DEF"},
    {"missing key", "[s]\nj=1\n", "s", "k", "DEF"},
    {"empty file", "", "s", "k", "DEF"},
    // Lines longer than a buffer are read in pieces of 511 bytes.
    {"tail of long line is a key line", "[s]\n" + kLong + "k=tail\n", "s", "k", "tail"},
    {"tail of long line is a header", "[s]\n" + kLong + "[t]\nk=1\n", "t", "k", "1"},
    {"header tail ends the section", "[s]\n" + kLong + "[t]\nk=1\n", "s", "k", "DEF"},
    {"long value cut to a buffer", "[s]\nk=" + std::string(600, 'v') + "\n", "s", "k",
     std::string(509, 'v')},
};

TEST(KeyfileRead, Table) {
    TempDir dir;
    const std::string path = dir.file("test.nmconnection");
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        // The path is reused, so the contents of the previous row must be replaced, not added to.
        writeFile(path, c.file);
        EXPECT_EQ(get(c.section, c.key, "DEF", path), c.expected);
    }
}

TEST(KeyfileRead, DefaultForMissingFileAndNullDefault) {
    TempDir dir;
    EXPECT_EQ(get("s", "k", "fallback", dir.file("absent")), "fallback");
    // A null default comes back as an empty string.
    EXPECT_EQ(get("s", "k", nullptr, dir.file("absent")), "");
    EXPECT_EQ(get("s", "k", "x", dir.file("no/such/dir/file")), "x");
    writeFile(dir.file("f"), "[s]\nk=\n");
    EXPECT_EQ(get("s", "k", "fallback", dir.file("f")), "") << "an empty value is not missing";
    EXPECT_EQ(get("s", "k", "fallback", dir.path()), "fallback") << "a directory";
    // The default is copied as it is, never unquoted.
    EXPECT_EQ(get("s", "j", "\"q\"", dir.file("f")), "\"q\"");
}

// Refused arguments return 0 and leave the caller's buffer as it was, without even a terminator.
// The @ bytes make a stray write visible.
TEST(KeyfileRead, GuardsTouchNothing) {
    TempDir dir;
    writeFile(dir.file("f"), "[s]\nk=value\n");
    const std::string path = dir.file("f");
    char buffer[8];
    memset(buffer, '@', sizeof buffer);
    EXPECT_EQ(ini_getstring("s", nullptr, "d", buffer, sizeof buffer, path.c_str()), 0);
    EXPECT_EQ(ini_getstring("s", "k", "d", buffer, 0, path.c_str()), 0);
    EXPECT_EQ(ini_getstring("s", "k", "d", buffer, -3, path.c_str()), 0);
    // The length is given because the buffer holds no NUL to stop at.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '@'));
    EXPECT_EQ(ini_getstring("s", "k", "d", nullptr, 10, path.c_str()), 0);
}

// The returned length leaves out the terminator, so a buffer of 4 yields 3 characters. The cut is
// counted after unquoting: the q line gives a, quote, b, where the first three raw bytes would be
// quote, a, backslash.
TEST(KeyfileRead, BufferCutsValueAndDefault) {
    TempDir dir;
    const std::string path = dir.file("f");
    writeFile(path, "[s]\nk=abcdef\nq=\"a\\\"bc\"\n");
    char buffer[4];
    EXPECT_EQ(ini_getstring("s", "k", "", buffer, sizeof buffer, path.c_str()), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(ini_getstring("s", "q", "", buffer, sizeof buffer, path.c_str()), 3);
    EXPECT_STREQ(buffer, "a\"b");
    EXPECT_EQ(ini_getstring("s", "missing", "defaults", buffer, sizeof buffer, path.c_str()), 3);
    EXPECT_STREQ(buffer, "def");
    // Size 1 has room for the terminator alone, so the buffer becomes an empty string. That
    // differs from size 0, which leaves the buffer untouched.
    EXPECT_EQ(ini_getstring("s", "k", "", buffer, 1, path.c_str()), 0);
    EXPECT_STREQ(buffer, "");
}

} // namespace
