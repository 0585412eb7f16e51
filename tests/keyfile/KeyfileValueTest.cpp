// The keyfile value codec against what NetworkManager was measured to read
// (nmcli --offline connection modify over a line holding the raw value), and
// the acceptance rules of the Wi-Fi name and password at their limits.
#include "keyfile/KeyfileValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keyfilevalue::decodePassword;
using keyfilevalue::decodeSsid;
using keyfilevalue::encodePassword;
using keyfilevalue::encodeSsid;
using keyfilevalue::passwordProblem;
using keyfilevalue::ssidProblem;

namespace {

// Tables of raw keyfile text drive the SSID and password decoders, a further test encodes values
// and decodes them again, and the rest pin the acceptance rules, their messages and the mode
// default. The tests share this row type but no state, so they can run in any order. A row pairs
// the text as it stands in the line, escapes included, with the decoded bytes and the showable
// flag. The bytes are compared even when that flag is false.
struct Reading {
    const char* raw;
    bool showable;
    std::string value;
};

// A value counts as a byte list only if each element is a number of one to three digits up to 255
// and the last is closed by a semicolon; otherwise the whole text is the name. So "091;" is the
// single byte 91, "[", while "0091;", "300;1;" and "67;97" stay text. Control characters and
// invalid UTF-8 clear showable.
TEST(KeyfileValue, SsidReadsAsNetworkManagerReadsIt) {
    // C++ doubles each backslash here. Text is unescaped in two steps: four backslashes before a
    // semicolon first become two, then the second of these joins the semicolon, leaving one
    // backslash and ";". An unknown escape such as \x stays as written, and a lone final backslash
    // is dropped.
    const std::vector<Reading> cases = {
        {"Office", true, "Office"},
        {"Cafe\\\\;Bar", true, "Cafe;Bar"},
        {"Cafe\\;Bar", true, "Cafe;Bar"},
        {"a;b", true, "a;b"},
        {"a\\\\\\\\;b", true, "a\\;b"},
        {"67;97;102;195;169;32;195;156;", true, "Caf\xc3\xa9 \xc3\x9c"},
        {"067;097;", true, "Ca"},
        {" 67;97;", true, "Ca"},
        {"255;254;", false, "\xff\xfe"},
        {"97;9;98;", false, "a\tb"},
        {"67;97", true, "67;97"},
        {"300;1;", true, "300;1;"},
        {"1;;2;", true, "1;;2;"},
        {";", true, ";"},
        {"\\slead\\\\x \"q\" #h ", true, " lead\\x \"q\" #h "},
        {"a\\x\\s", true, "a\\x "},
        {"a\\x\\;b", true, "a\\x;b"},
        {"ab\\", true, "ab"},
        {"a\\tb", false, "a\tb"},
        {"\xc3(", false, "\xc3("},
        {"", true, ""},
        // Blanks around the elements of a list; at most three digits each.
        {" 49 ;", true, "1"},
        {"65; 66;", true, "AB"},
        {"65\t;\f66 ; \t", true, "AB"},
        {"0091;", true, "0091;"},
        {"091;", true, "["},
        {"65;66; ;", true, "65;66; ;"},
        {"6 5;", true, "6 5;"},
        {"65\v;66;", false, "65\v;66;"},
        // A vertical tab is no blank: it stays at the front.
        {"\vNet", false, "\vNet"},
        {"\f\rNet", true, "Net"},
    };
    for (const Reading& c : cases) {
        SCOPED_TRACE(c.raw);
        const keyfilevalue::Decoded d = decodeSsid(c.raw);
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(d.showable, c.showable);
    }
}

TEST(KeyfileValue, PasswordReadsAsNetworkManagerReadsIt) {
    // Passwords have no list form, and a semicolon needs no escape. Leading blanks go but trailing
    // ones stay, so \s is what keeps a space at the front. Unlike in an SSID, one bad escape
    // empties the whole value.
    const std::vector<Reading> cases = {
        {"Sunny#Day;2024!", true, "Sunny#Day;2024!"},
        {"Summer#2024-guest", true, "Summer#2024-guest"},
        {"\"abc#def\"", true, "\"abc#def\""},
        {"\\sa\\\\b\"c;d#e ", true, " a\\b\"c;d#e "},
        {"   \\tabcdefgh  ", false, "\tabcdefgh  "},
        {"abcdefgh   ", true, "abcdefgh   "},
        {"Caf\xc3\xa9-Key", true, "Caf\xc3\xa9-Key"},
        {"\vabcdefgh", false, "\vabcdefgh"},
        // An undefined escape or a final backslash: NetworkManager reads no key.
        {"ab\\xcdefgh", false, ""},
        {"abcdefg\\", false, ""},
    };
    for (const Reading& c : cases) {
        SCOPED_TRACE(c.raw);
        const keyfilevalue::Decoded d = decodePassword(c.raw);
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(d.showable, c.showable);
    }
}

// What NetworkManager itself writes for these values, and what both readers
// take back from any encoded value.
TEST(KeyfileValue, EncodingIsNetworkManagersAndReadsBackExactly) {
    EXPECT_EQ(encodeSsid("Cafe;Bar"), "Cafe\\\\;Bar");
    EXPECT_EQ(encodeSsid("a\\;b"), "a\\\\\\\\;b");
    // Written bare, "12;" would read back as a list holding the single byte 12; the backslashes
    // keep it text.
    EXPECT_EQ(encodeSsid("12;"), "12\\\\;");
    EXPECT_EQ(encodeSsid(" lead\\x \"q\" #h "), "\\slead\\\\x \"q\" #h ");
    EXPECT_EQ(encodePassword(" a\\b\"c;d#e "), "\\sa\\\\b\"c;d#e ");
    EXPECT_EQ(encodePassword("Sunny#Day;2024!"), "Sunny#Day;2024!");

    // These are values that break easily: some look like byte lists, some end in a backslash or
    // hold text resembling an escape, and the last has real control characters, which the codec
    // must carry although the acceptance rules refuse them.
    const std::vector<std::string> values = {
        "Cafe;Bar",  "Net#2", "say \"hi\" 1", "trailing  ", "  two leading",
        "\\",        "\\;",   "x\\\\;",       "Ends\\",     ";;",
        "67;97;",    "1;",    "\\s\\t\\n",    "=[x]:",      "Caf\xc3\xa9 \xe2\x98\x95",
        "a\tb\nc\rd"};
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(decodeSsid(encodeSsid(v)).value, v);
        EXPECT_EQ(decodePassword(encodePassword(v)).value, v);
        // A bare newline would end the line and cut the value short, so it has to leave the
        // encoder as an escape.
        EXPECT_EQ(encodeSsid(v).find('\n'), std::string::npos);
        EXPECT_EQ(encodePassword(v).find('\n'), std::string::npos);
    }
}

TEST(KeyfileValue, SsidAndPasswordRulesAtTheirLimits) {
    struct Rule {
        std::string value;
        bool ssidOk;
        bool passwordOk;
    };
    // 32 + 16 + 16 = 64 digits in both letter cases, the one length at which a password must be
    // hexadecimal.
    const std::string hex64 = std::string(32, 'a') + std::string(16, '0') + "0123456789ABCDEF";
    const std::string e = "\xc3\xa9"; // 2 bytes, 1 character
    // SSID limits count bytes, while the password minimum counts characters: seven two-byte
    // letters make 14 bytes yet are too short. At the upper end bytes matter too, as 56 + 4
    // letters are 60 characters but 64 bytes and are refused. The explicit length 9 keeps the NUL
    // inside its string, and the split literals stop the hex escapes from swallowing the "c" that
    // follows.
    const std::vector<Rule> rules = {
        {"", false, true},
        {"x", true, false},
        {std::string(7, 'k'), true, false},
        {std::string(8, 'k'), true, true},
        {std::string(32, 's'), true, true},
        {std::string(33, 's'), false, true},
        {std::string(63, 'k'), false, true},
        {std::string(64, 'k'), false, false},
        {hex64, false, true},
        {hex64.substr(0, 63) + "g", false, false},
        {std::string(65, 'a'), false, false},
        {std::string(16, 's') + e + e + e + e + e + e + e + e, true, true},  // 32 bytes
        {std::string(17, 's') + e + e + e + e + e + e + e + e, false, true}, // 33 bytes
        {e + e + e + e + e + e + e, true, false},                            // 7 characters
        {std::string(56, 'k') + e + e + e + e, false, false}, // 60 characters, 64 bytes
        {"Sunny#Day;2024!", true, true},
        {" a\\b\"c;d#e ", true, true},
        {"line\nfeed", false, false},
        {std::string("nul\0byte1", 9), false, false},
        {"tab\tcharacter", false, false},
        {"del\x7f"
         "character",
         false, false},
        {"c1\xc2\x85"
         "character",
         false, false},
        {"\xff\xfe not utf-8", false, false},
    };
    for (const Rule& r : rules) {
        SCOPED_TRACE(r.value);
        // An empty problem text means the value is accepted.
        EXPECT_EQ(ssidProblem(r.value).empty(), r.ssidOk);
        EXPECT_EQ(passwordProblem(r.value, true).empty(), r.passwordOk);
        // Where the network must keep a key, only the empty password is
        // judged otherwise.
        EXPECT_EQ(passwordProblem(r.value, false).empty(), r.passwordOk && !r.value.empty());
    }
    EXPECT_EQ(ssidProblem(std::string(33, 's')), "must be 1 to 32 bytes long");
    // At nine characters the length is fine, so only the newline can cause this refusal.
    EXPECT_EQ(passwordProblem("line\nfeed", true), "must not contain control characters");
    // Each message says the rule that was checked.
    EXPECT_EQ(passwordProblem("short", true),
              "must be empty for an open network, 8 to 63 characters, or 64 hexadecimal digits");
    for (const std::string& refused : {std::string(), std::string("short")}) {
        EXPECT_EQ(passwordProblem(refused, false),
                  "must be 8 to 63 characters, or 64 hexadecimal digits: the network is protected "
                  "by a key");
    }
}

// Only the empty string is replaced; any other mode passes through unchanged, known or not, and
// case is kept, so "AP" does not become "ap".
TEST(KeyfileValue, MissingOrEmptyModeIsAClient) {
    EXPECT_EQ(keyfilevalue::wifiMode(""), "infrastructure");
    EXPECT_EQ(keyfilevalue::wifiMode("infrastructure"), "infrastructure");
    EXPECT_EQ(keyfilevalue::wifiMode("ap"), "ap");
    EXPECT_EQ(keyfilevalue::wifiMode("AP"), "AP");
    EXPECT_EQ(keyfilevalue::wifiMode("adhoc"), "adhoc");
}

} // namespace
