/*
 * Checks the exact bytes ini_puts leaves in a file and how it gets them there. Inode and timestamp
 * tell a skipped write, an overwrite in place and a replacement through the temporary file apart.
 * Table rows go through checkWrite, each in a directory of its own, while separate tests cover
 * quoting, new files and length limits. The template tests send ordered lists of keys through
 * putAll to a default profile and compare the whole result, since the order of the calls decides
 * where new keys and sections land.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeyfileTestUtil.h"
#include "TestSupport.h"

using keyfiletest::get;
using keyfiletest::listDir;
using keyfiletest::statOf;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// How a write may treat the file on disk.
enum class Touch { Untouched, InPlace, Replaced };

// One write with the complete contents before and after it, so damage to neighbouring lines shows
// up as well as a wrong key line.
struct WriteCase {
    const char* what;
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    std::string after;
    Touch touch;
};

// Writes one key and checks the whole file, the result and how the file was
// touched; nothing but the file may be left in the directory.
void checkWrite(const WriteCase& c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("conn.nmconnection");
    writeFile(path, c.before);
    // Taken before the write, since a replacement leaves no trace of the old inode number
    // afterwards.
    const struct stat old = statOf(path);
    EXPECT_EQ(ini_puts(c.section.c_str(), c.key.c_str(), c.value.c_str(), path.c_str()), 1);
    EXPECT_EQ(readFile(path), c.after);
    const struct stat now = statOf(path);
    if (c.touch == Touch::Replaced) {
        // The temporary file exists alongside the old one until it takes over the name, so the two
        // cannot share an inode number.
        EXPECT_NE(now.st_ino, old.st_ino) << "expected a rewrite through the temporary file";
    } else {
        EXPECT_EQ(now.st_ino, old.st_ino) << "expected the file itself to stay";
    }
    // The reverse is not checked for InPlace, because file timestamps can be too coarse to tell
    // two quick writes apart.
    if (c.touch == Touch::Untouched) {
        EXPECT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    }
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"conn.nmconnection"});
}

// Values holding a semicolon, a hash or a quote, or ending in a space, are quoted. Quotes inside
// get a backslash, but a backslash of the value is not doubled: q, backslash, quote is stored as
// q, two backslashes and a quote between the outer quotes.
TEST(KeyfileWrite, KeyLineAsWritten) {
    struct Row {
        std::string value;
        std::string line;
        // False where the value starts with spaces or ends in a tab. Such values are written
        // without quotes, and reading strips the blanks around a value.
        bool readsBack;
    };
    const std::vector<Row> rows = {
        {"ccmp;", "k=\"ccmp;\"", true},
        {"user:orvik:;", "k=\"user:orvik:;\"", true},
        {"a\"b", "k=\"a\\\"b\"", true},
        {"abc ", "k=\"abc \"", true},
        {"", "k=", true},
        {"192.168.4.1/24,192.168.4.1", "k=192.168.4.1/24,192.168.4.1", true},
        {"a#b", "k=\"a#b\"", true},
        {"  lead", "k=  lead", false},
        {"tab\t", "k=tab\t", false},
        {"back\\slash", "k=back\\slash", true},
        {"end\\", "k=end\\", true},
        {"q\\\"", "k=\"q\\\\\"\"", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        TempDir dir;
        const std::string path = dir.file("f");
        // The z line shows that what follows the replaced key survives.
        writeFile(path, "[s]\nk=0\nz=1\n");
        EXPECT_EQ(ini_puts("s", "k", r.value.c_str(), path.c_str()), 1);
        EXPECT_EQ(readFile(path), "[s]\n" + r.line + "\nz=1\n");
        if (r.readsBack) {
            EXPECT_EQ(get("s", "k", "DEF", path), r.value);
        }
    }
}

// 51 lines of 10 bytes make 510, and the blank line brings the run to 511, which still fits in one
// piece. A key added after it needs no extra line feed.
const std::string kRun510 = [] {
    std::string s = "[s]\n";
    for (int i = 0; i < 50; i++) {
        s += "aaaaaaaaa\n";
    }
    return s + "aaaaaaaaa\n\n";
}();
// The last a-line is one byte longer, so the run is 511 bytes before the blank line, which then
// stands alone. A key added after a lone blank line gets one more line feed in front, as in the
// row with a section holding one blank line.
const std::string kRun511 = [] {
    std::string s = "[s]\n";
    for (int i = 0; i < 50; i++) {
        s += "aaaaaaaaa\n";
    }
    return s + "aaaaaaaaaa\n\n";
}();
// Longer than one 511-byte piece, so a copy made piece by piece must not put a line break between
// the pieces.
const std::string kX1000(1000, 'x');

// Whether a line can be overwritten depends on its bytes including the line ending. "k=1" with CR
// LF and "k=22" with a line feed are both 5 bytes, and a final "k=ab" without a line feed is as
// long as "k=a" with one. The no-op check compares the value as read: an unquoted ccmp; reads as
// ccmp, so writing ccmp; replaces the line by a quoted one, and a second write of the same value
// changes nothing.
const std::vector<WriteCase> kWriteCases = {
    // Appending keys and sections.
    {"empty file", "", "s", "k", "v", "\n[s]\nk=v\n", Touch::Replaced},
    {"empty file, unnamed section", "", "", "k", "v", "\nk=v\n", Touch::Replaced},
    {"missing section appended directly", "[a]\nx=1\n", "s", "k", "v", "[a]\nx=1\n[s]\nk=v\n",
     Touch::Replaced},
    {"missing section after last line without line feed", "[a]\nx=1", "s", "k", "v",
     "[a]\nx=1\n[s]\nk=v\n", Touch::Replaced},
    {"section header is last line", "[a]\nx=1\n[s]\n", "s", "k", "v", "[a]\nx=1\n[s]\n\nk=v\n",
     Touch::Replaced},
    {"section header is last line without line feed", "[s]", "s", "k", "v", "[s]\nk=v\n",
     Touch::Replaced},
    {"section holding one blank line", "[s]\n\n", "s", "k", "v", "[s]\n\n\nk=v\n", Touch::Replaced},
    {"new key below blank line, above next header", "[s]\na=1\n\n[t]\nb=2\n", "s", "k", "v",
     "[s]\na=1\n\nk=v\n[t]\nb=2\n", Touch::Replaced},
    {"new key at end of last section", "[s]\na=1\n", "s", "k", "v", "[s]\na=1\nk=v\n",
     Touch::Replaced},
    {"new key after last line without line feed", "[s]\na=1", "s", "k", "v", "[s]\na=1\nk=v\n",
     Touch::Replaced},
    {"key of next section is not ours", "[s]\n[t]\nk=1\n", "s", "k", "v", "[s]\nk=v\n[t]\nk=1\n",
     Touch::Replaced},
    {"bracket line without close ends the section", "[s]\n[t\nk=1\n", "s", "k", "v",
     "[s]\nk=v\n[t\nk=1\n", Touch::Replaced},
    {"comment is not the key", "[s]\n;k=1\n", "s", "k", "2", "[s]\n;k=1\nk=2\n", Touch::Replaced},
    {"second section of the same name", "[s]\na=1\n[s]\nk=2\n", "s", "k", "3",
     "[s]\na=1\nk=3\n[s]\nk=2\n", Touch::Replaced},
    {"unnamed section", "a=1\n[s]\n", "", "b", "2", "a=1\nb=2\n[s]\n", Touch::Replaced},
    {"pending run of 510 bytes takes the blank line", kRun510, "s", "k", "v", kRun510 + "k=v\n",
     Touch::Replaced},
    {"blank line alone in a run after 511 bytes", kRun511, "s", "k", "v", kRun511 + "\nk=v\n",
     Touch::Replaced},
    // Replacing keys.
    {"key in other case", "[S]\nID = x ; c\nz=1\n", "s", "id", "value", "[S]\nid=value\nz=1\n",
     Touch::Replaced},
    {"trailing comment lost", "[s]\nk=1 # was one\nj=2\n", "s", "k", "2", "[s]\nk=2\nj=2\n",
     Touch::Replaced},
    {"ccmp; is never a no-op", "[w]\ngroup=ccmp;\n", "w", "group", "ccmp;",
     "[w]\ngroup=\"ccmp;\"\n", Touch::Replaced},
    {"first of two same sections", "[s]\nk=1\n[s]\nk=2\n", "s", "k", "33", "[s]\nk=33\n[s]\nk=2\n",
     Touch::Replaced},
    {"colon separator", "[s]\nk: 1\n", "s", "k", "2", "[s]\nk=2\n", Touch::Replaced},
    {"long line before the section copied", "[a]\n" + kX1000 + "\n[s]\nk=1\n", "s", "k", "22",
     "[a]\n" + kX1000 + "\n[s]\nk=22\n", Touch::Replaced},
    {"long line inside the section copied", "[s]\n" + kX1000 + "\nk=1\nj=0\n", "s", "k", "22",
     "[s]\n" + kX1000 + "\nk=22\nj=0\n", Touch::Replaced},
    {"CR LF file, other length", "[s]\r\nk=1\r\nj=2\r\n", "s", "k", "333", "[s]\r\nk=333\nj=2\r\n",
     Touch::Replaced},
    {"CR LF file, key added", "[s]\r\nj=2\r\n", "s", "k", "v", "[s]\r\nj=2\r\nk=v\n",
     Touch::Replaced},
    {"key on last line without line feed", "[s]\nk=ab", "s", "k", "abc", "[s]\nk=abc\n",
     Touch::Replaced},
    // Shortcuts.
    {"same value", "[s]\nK = v ; note\n", "s", "k", "v", "[s]\nK = v ; note\n", Touch::Untouched},
    {"same quoted value", "[w]\ngroup=\"ccmp;\"\n", "w", "group", "ccmp;", "[w]\ngroup=\"ccmp;\"\n",
     Touch::Untouched},
    {"same length in place", "[wifi]\nchannel=1\nband=bg\n", "wifi", "channel", "6",
     "[wifi]\nchannel=6\nband=bg\n", Touch::InPlace},
    {"CR LF line of same length", "[s]\r\nk=1\r\nj=2\r\n", "s", "k", "22", "[s]\r\nk=22\nj=2\r\n",
     Touch::InPlace},
    {"unnamed section in place", "a=1\n[s]\n", "", "a", "9", "a=9\n[s]\n", Touch::InPlace},
    {"last line without line feed in place", "[s]\nk=ab", "s", "k", "a", "[s]\nk=a\n",
     Touch::InPlace},
};

TEST(KeyfileWrite, Table) {
    for (const WriteCase& c : kWriteCases) {
        checkWrite(c);
    }
}

// A new file starts directly with its header, whereas an existing empty file gets a line feed
// first, as the table shows. The unnamed section has no header to write.
TEST(KeyfileWrite, NewFileHoldsHeaderAndKey) {
    TempDir dir;
    EXPECT_EQ(ini_puts("wifi", "ssid", "Field AP ", dir.file("new").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("new")), "[wifi]\nssid=\"Field AP \"\n");
    EXPECT_EQ(ini_puts("", "k", "v", dir.file("bare").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("bare")), "k=v\n");
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"bare", "new"}));
}

// A line holds at most 509 bytes before its line feed. A plain value after "k=" keeps 507. Quoting
// costs two more, so 505 remain. With 503 a's the escaped quote just fits: 3 + 503 + 2 + 1 = 509.
// With 504 there is one byte left where the escape needs two, so the quote and everything behind
// it are dropped. A cut key keeps its equals sign but loses the value.
TEST(KeyfileWrite, LongNamesAndValuesAreCut) {
    const std::string a600(600, 'a');
    struct Row {
        const char* what;
        std::string section;
        std::string key;
        std::string value;
        std::string lines; // what follows the existing "[s]\n"
    };
    const std::vector<Row> rows = {
        {"key cut to 508", "s", std::string(600, 'k'), "v", std::string(508, 'k') + "=\n"},
        {"plain value cut to a 509-byte line", "s", "k", a600, "k=" + std::string(507, 'a') + "\n"},
        {"quoted value keeps its closing quote", "s", "k", a600 + ";",
         "k=\"" + std::string(505, 'a') + "\"\n"},
        {"escaped quote that fits", "s", "k", std::string(503, 'a') + "\"bbbb",
         "k=\"" + std::string(503, 'a') + "\\\"\"\n"},
        {"quote whose backslash would not fit is dropped", "s", "k",
         std::string(504, 'a') + "\"bbbb", "k=\"" + std::string(504, 'a') + "\"\n"},
        {"section name cut to 507", std::string(600, 't'), "k", "v",
         "[" + std::string(507, 't') + "]\nk=v\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const std::string path = dir.file("f");
        writeFile(path, "[s]\n");
        EXPECT_EQ(ini_puts(r.section.c_str(), r.key.c_str(), r.value.c_str(), path.c_str()), 1);
        // A key added to s follows a header that is the last line, which brings a blank line. The
        // long section name is missing from the file, so its header is appended without one.
        const std::string expected = "[s]\n" + std::string(r.section == "s" ? "\n" : "") + r.lines;
        EXPECT_EQ(readFile(path), expected);
    }
}

// The two default profiles as the template creators write them.
const std::string kEthernetTemplate = "[connection]\nid=new_ethernet_connection\ntype=ethernet\n"
                                      "autoconnect-priority=-999\ninterface-name=eth0\n"
                                      "\n[ethernet]\n\n[ipv4]\nmethod=auto\n"
                                      "\n[ipv6]\naddr-gen-mode=stable-privacy\nmethod=auto\n"
                                      "\n[proxy]";
// No blank lines separate these sections, unlike in the Ethernet profile, and that shows in where
// new keys land. Neither profile ends in a line feed, so one must be added before a section is
// appended.
const std::string kWifiTemplate = "[connection]\nid=new_wifi_connection\ntype=wifi\n"
                                  "interface-name=wlan0\n[wifi]\nssid=my_new_wifi\n[ipv4]\n"
                                  "method=auto\n[proxy]";

// One ini_puts call without its path, so that a whole save can be written as a list.
struct Put {
    const char* section;
    const char* key;
    const char* value;
};

// Applies the puts in order, which matters because a new key goes to the end of its section and a
// new section to the end of the file. A failed put is reported under its key and the rest still
// run.
void putAll(const std::vector<Put>& puts, const std::string& path) {
    for (const Put& p : puts) {
        EXPECT_EQ(ini_puts(p.section, p.key, p.value, path.c_str()), 1) << p.key;
    }
}

// A full save with a static address. The autoconnect, address1 and dns keys are not in the
// template and get added, while the other keys are there already.
const std::vector<Put> kEthernetManual = {
    {"connection", "id", "ethernet"},
    {"connection", "type", "ethernet"},
    {"connection", "autoconnect-priority", "-999"},
    {"connection", "autoconnect", "true"},
    {"connection", "interface-name", "eth0"},
    {"ipv4", "method", "manual"},
    {"ipv4", "address1", "192.168.1.50/24,192.168.1.1"},
    {"ipv4", "dns", "8.8.8.8"},
    {"ipv6", "addr-gen-mode", "stable-privacy"},
    {"ipv6", "method", "auto"},
};

// Pins both texts by size, so an accidental edit shows up here and not just as a long mismatch in
// the tests below.
TEST(KeyfileTemplates, TemplateSizes) {
    EXPECT_EQ(kEthernetTemplate.size(), 189u);
    EXPECT_EQ(kWifiTemplate.size(), 117u);
}

TEST(KeyfileTemplates, EthernetStaticFromTemplate) {
    TempDir dir;
    const std::string path = dir.file("ethernet.nmconnection");
    writeFile(path, kEthernetTemplate);
    putAll(kEthernetManual, path);
    // New keys land below the blank line that ends a section, directly above the next header:
    // autoconnect before [ethernet], then address1 and dns before [ipv6]. The existing
    // autoconnect-priority is not taken for autoconnect, as names must match in full. [proxy]
    // still has no line feed because nothing was added after it.
    EXPECT_EQ(readFile(path), "[connection]\nid=ethernet\ntype=ethernet\n"
                              "autoconnect-priority=-999\ninterface-name=eth0\n\n"
                              "autoconnect=true\n[ethernet]\n\n[ipv4]\nmethod=manual\n\n"
                              "address1=192.168.1.50/24,192.168.1.1\ndns=8.8.8.8\n[ipv6]\n"
                              "addr-gen-mode=stable-privacy\nmethod=auto\n\n[proxy]");

    // The same save again finds every key holding its value.
    const struct stat before = statOf(path);
    putAll(kEthernetManual, path);
    // An unchanged inode rules out a rewrite by any of the ten puts.
    EXPECT_EQ(statOf(path).st_ino, before.st_ino);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"ethernet.nmconnection"});
}

TEST(KeyfileTemplates, EthernetDhcpFromTemplate) {
    TempDir dir;
    const std::string path = dir.file("ethernet.nmconnection");
    writeFile(path, kEthernetTemplate);
    putAll({{"connection", "id", "ethernet"},
            {"connection", "type", "ethernet"},
            {"connection", "autoconnect-priority", "-999"},
            {"connection", "autoconnect", "true"},
            {"connection", "interface-name", "eth0"},
            {"ipv4", "method", "auto"},
            {"ipv6", "addr-gen-mode", "stable-privacy"},
            {"ipv6", "method", "auto"}},
           path);
    // Two of the eight puts change the file: id gets a new value and autoconnect is added. The
    // others find their value in the template already, so the blank line below the ipv4 method
    // stays where it was.
    EXPECT_EQ(readFile(path), "[connection]\nid=ethernet\ntype=ethernet\n"
                              "autoconnect-priority=-999\ninterface-name=eth0\n\n"
                              "autoconnect=true\n[ethernet]\n\n[ipv4]\nmethod=auto\n"
                              "\n[ipv6]\naddr-gen-mode=stable-privacy\nmethod=auto\n\n[proxy]");
}

TEST(KeyfileTemplates, AccessPointFromTemplateThenChannelInPlace) {
    TempDir dir;
    const std::string path = dir.file("wlan0.nmconnection");
    writeFile(path, kWifiTemplate);
    putAll({{"connection", "id", "Hotspot"},
            {"connection", "type", "wifi"},
            {"connection", "autoconnect", "true"},
            {"connection", "interface-name", "wlan0"},
            {"wifi", "mode", "ap"},
            {"wifi", "ssid", "Field-AP"},
            {"wifi", "band", "bg"},
            {"wifi", "channel", "0"},
            {"wifi-security", "group", "ccmp;"},
            {"wifi-security", "key-mgmt", "wpa-psk"},
            {"wifi-security", "pairwise", "ccmp;"},
            {"wifi-security", "proto", "rsn;"},
            {"wifi-security", "psk", "correct-horse-42"},
            {"ipv4", "method", "shared"},
            {"ipv4", "address1", "192.168.4.20/24,192.168.4.1"},
            {"ipv6", "addr-gen-mode", "stable-privacy"},
            {"ipv6", "method", "ignore"}},
           path);
    // Existing keys keep their place, so ssid stays above mode although mode is put first. The
    // sections wifi-security and ipv6 are missing from the template and follow [proxy] in the
    // order of their first put. Values ending in a semicolon are stored in quotes.
    const std::string expected = "[connection]\nid=Hotspot\ntype=wifi\ninterface-name=wlan0\n"
                                 "autoconnect=true\n[wifi]\nssid=Field-AP\nmode=ap\nband=bg\n"
                                 "channel=0\n[ipv4]\nmethod=shared\n"
                                 "address1=192.168.4.20/24,192.168.4.1\n[proxy]\n"
                                 "[wifi-security]\ngroup=\"ccmp;\"\nkey-mgmt=wpa-psk\n"
                                 "pairwise=\"ccmp;\"\nproto=\"rsn;\"\npsk=correct-horse-42\n"
                                 "[ipv6]\naddr-gen-mode=stable-privacy\nmethod=ignore\n";
    EXPECT_EQ(readFile(path), expected);
    // Without the stored quotes the semicolon would start a comment and the value would read back
    // as ccmp.
    EXPECT_EQ(get("wifi-security", "group", "", path), "ccmp;");

    // Taken after the full save, so the comparison below covers the channel write alone.
    const struct stat before = statOf(path);
    EXPECT_EQ(ini_puts("wifi", "channel", "6", path.c_str()), 1);
    std::string changed = expected;
    // The old and new text are both 9 characters, the condition for writing in place, and the rest
    // of the file must match byte for byte.
    changed.replace(changed.find("channel=0"), 9, "channel=6");
    EXPECT_EQ(readFile(path), changed);
    // The same inode shows that the one-digit change went into the file itself and not through a
    // temporary copy.
    EXPECT_EQ(statOf(path).st_ino, before.st_ino);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"wlan0.nmconnection"});
}

// Saves a client profile over the same template. It brings values that need quotes for different
// reasons: permissions holds a semicolon and psk a hash. The ipv4 method is auto already, so that
// put leaves the file alone.
TEST(KeyfileTemplates, InfrastructureFromTemplate) {
    TempDir dir;
    const std::string path = dir.file("wlan0.nmconnection");
    writeFile(path, kWifiTemplate);
    putAll({{"connection", "id", "Orvik"},
            {"connection", "type", "wifi"},
            {"connection", "autoconnect", "true"},
            {"connection", "interface-name", "wlan0"},
            {"connection", "permissions", "user:orvik:;"},
            {"wifi", "mode", "infrastructure"},
            {"wifi", "ssid", "HomeNet"},
            {"wifi-security", "auth-alg", "open"},
            {"wifi-security", "key-mgmt", "wpa-psk"},
            {"wifi-security", "psk", "home pass#1"},
            {"ipv4", "method", "auto"},
            {"ipv6", "addr-gen-mode", "stable-privacy"},
            {"ipv6", "method", "auto"}},
           path);
    // The permissions key joins the end of [connection], after autoconnect. As in the access point
    // save, wifi-security and ipv6 are appended behind [proxy], which first gets the line feed it
    // lacks.
    EXPECT_EQ(readFile(path), "[connection]\nid=Orvik\ntype=wifi\ninterface-name=wlan0\n"
                              "autoconnect=true\npermissions=\"user:orvik:;\"\n[wifi]\n"
                              "ssid=HomeNet\nmode=infrastructure\n[ipv4]\nmethod=auto\n[proxy]\n"
                              "[wifi-security]\nauth-alg=open\nkey-mgmt=wpa-psk\n"
                              "psk=\"home pass#1\"\n[ipv6]\naddr-gen-mode=stable-privacy\n"
                              "method=auto\n");
    // Stored without quotes, the value would end at the hash and read back as "home pass".
    EXPECT_EQ(get("wifi-security", "psk", "", path), "home pass#1");
}

} // namespace
