// The raw read and the flagged write: the text a line holds as a reader of
// the whole line takes it, values written as given, and writes of a working
// copy, which leave durability to whoever renames it into place.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "KeyfileTestUtil.h"
#include "TestSupport.h"

using keyfiletest::listDir;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

std::string raw(const std::string& section, const std::string& key, const std::string& path) {
    char buffer[INI_BUFFERSIZE];
    int len = ini_getraw(section.c_str(), key.c_str(), "DEF", buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(len, static_cast<int>(std::string(buffer).size()));
    return buffer;
}

} // namespace

TEST(KeyfileRaw, ReadsTheWholeValue) {
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"psk=Sunny#Day;2024!\n", "Sunny#Day;2024!"},
        {"psk = \t  lead dropped, trail kept  \n", "lead dropped, trail kept  "},
        {"psk=\"quoted\" stays\n", "\"quoted\" stays"},
        {"psk=a\\sb\\\\c\r\n", "a\\sb\\\\c"},
        {"ssid=67;97;102;\n", "67;97;102;"},
        {"psk=last line", "last line"},
        {"psk=\vkept\n", "\vkept"},
        {"psk=\f\r\t dropped\n", "dropped"},
        {"psk=\n", ""},
        {"; psk=commented\n", "DEF"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeFile(dir.file("k"), std::string("[wifi-security]\n") + c.line);
        const std::string key = std::string(c.line).rfind("ssid", 0) == 0 ? "ssid" : "psk";
        EXPECT_EQ(raw("wifi-security", key, dir.file("k")), c.expected);
    }
}

// A verbatim value is never quoted, reads back whole, and rewriting the same
// value is a no-op judged on the raw text.
TEST(KeyfileRaw, VerbatimWriteKeepsTheValueAsGiven) {
    TempDir dir;
    const std::string path = dir.file("k");
    writeFile(path, "[wifi-security]\npsk=old\n# note\n");
    for (const char* value : {"Sunny#Day;2024!", "a\\sb", "\\slead\\s"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(ini_puts_flags("wifi-security", "psk", value, path.c_str(), INI_PUT_VERBATIM), 1);
        EXPECT_EQ(readFile(path), std::string("[wifi-security]\npsk=") + value + "\n# note\n");
        struct stat before = keyfiletest::statOf(path);
        ASSERT_EQ(ini_puts_flags("wifi-security", "psk", value, path.c_str(), INI_PUT_VERBATIM), 1);
        struct stat after = keyfiletest::statOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    // Without the flag the engine still quotes, as it always has.
    ASSERT_EQ(ini_puts("wifi-security", "psk", "a;b", path.c_str()), 1);
    EXPECT_EQ(readFile(path), "[wifi-security]\npsk=\"a;b\"\n# note\n");
}

// An unsynced write (of a working copy, named as ours) gives the same bytes
// and leaves no temporary behind.
TEST(KeyfileRaw, UnsyncedWriteGivesTheSameFile) {
    TempDir dir;
    for (const char* name : {"k0", ".orvik-tmp-k2AbCd"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        writeFile(path, "[a]\nx=1\n[b]\ny=2");
        ASSERT_EQ(ini_puts_flags("a", "x", "100", path.c_str(), 0), 1);
        ASSERT_EQ(ini_puts_flags("a", "x", "200", path.c_str(), 0), 1);
        ASSERT_EQ(ini_puts_flags("c", "z", "3", path.c_str(), 0), 1);
        EXPECT_EQ(readFile(path), "[a]\nx=200\n[b]\ny=2\n[c]\nz=3\n");
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{".orvik-tmp-k2AbCd", "k0"}));
}

// A key left with one line: NetworkManager reads the last line of a key, and
// merges sections of the same name, so every other line of the key goes.
// Only a line's start counts: the tail of a long line stays.
TEST(KeyfileRaw, OneLineWriteLeavesTheKeyOnlyTheLineWritten) {
    const std::string longLine = "note=" + std::string(INI_BUFFERSIZE - 6, 'a') + "k=2\n";
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"a later line in the section", "[s]\nk=1\nx=2\nk=3\n", "[s]\nk=9\nx=2\n"},
        {"the first line already holds the value", "[s]\nk=9\nk=3\n", "[s]\nk=9\n"},
        {"a line of the same length", "[s]\nk=1\nk=2\n", "[s]\nk=9\n"},
        {"a later section of the same name", "[s]\nk=1\n[t]\nk=7\n[S]\n K = 2\n",
         "[s]\nk=9\n[t]\nk=7\n[S]\n"},
        {"only in a later section of the same name", "[s]\na=1\n[s]\nk=2\nb=3\n",
         "[s]\na=1\nk=9\n[s]\nb=3\n"},
        {"comments and other keys stay", "[s]\nk=1\n# k=2\n;k=3\nkk=4\n",
         "[s]\nk=9\n# k=2\n;k=3\nkk=4\n"},
        {"the tail of a long line", "[s]\nk=1\n" + longLine, "[s]\nk=9\n" + longLine},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("k");
        writeFile(path, c.before);
        ASSERT_EQ(ini_puts_flags("s", "k", "9", path.c_str(), INI_PUT_ONE_LINE), 1);
        EXPECT_EQ(readFile(path), c.after);
        // Once alone, the same value again touches nothing.
        const struct stat first = keyfiletest::statOf(path);
        ASSERT_EQ(ini_puts_flags("s", "k", "9", path.c_str(), INI_PUT_ONE_LINE), 1);
        EXPECT_EQ(keyfiletest::statOf(path).st_ino, first.st_ino);
        EXPECT_EQ(readFile(path), c.after);
    }
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"k"});
}
