/*
 * Checks the address text helpers with tables of inputs: trimming, reading dotted IPv4 addresses
 * and prefix lengths, converting between masks and prefixes, and splitting address records into
 * their parts. Loops add the input to the failing expectation, so a failure names its row. Where
 * printed messages matter, a Capture on 1 (standard output) or 2 (standard error) has to exist
 * before the call it watches. Several tests start their output variables at a recognisable value,
 * which shows whether a failing call wrote to them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "keyfile/AddressNotation.h"

using testsupport::Capture;
using Octets = std::array<std::uint8_t, 4>;

namespace {

// The octets count only when valid is true; rejected rows leave them empty, and the loop does not
// compare them, so the table says nothing about the output after a failure.
struct OctetCase {
    std::string text;
    bool valid;
    Octets octets;
};

// Too many digits for a 64-bit integer, so a parser that converts first and checks the range
// afterwards would overflow on it.
const std::string kHuge = "99999999999999999999999999999999999999";

} // namespace

TEST(Trim, RemovesBlanksAtBothEndsOnly) {
    EXPECT_EQ(trim(" \t\r\n a b \n\r\t "), "a b");
    EXPECT_EQ(trim(" \t\r\n"), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("x"), "x");
    // A vertical tab stays: the blanks are space, tab, carriage return and newline, a smaller set
    // than the one isspace accepts.
    EXPECT_EQ(trim("\va\v"), "\va\v");
}

TEST(ParseIpv4Octets, Table) {
    // Blanks may surround each number, and leading zeros stay decimal, so "010" is 10 and not
    // octal 8. One dot after the fourth number is tolerated, a second is not, and signs are
    // refused. 4294967297 is 2^32 + 1 and would pass as 1 if it wrapped to 32 bits.
    const std::vector<OctetCase> cases = {
        {"192.168.1.50", true, {192, 168, 1, 50}},
        {" 10 . 0 . 0 . 7 ", true, {10, 0, 0, 7}},
        {"\t10.0.0.7\r\n", true, {10, 0, 0, 7}},
        {"010.001.000.255", true, {10, 1, 0, 255}},
        {"1.2.3.4.", true, {1, 2, 3, 4}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"00000000000000000000001.2.3.4", true, {1, 2, 3, 4}},
        {"1.2.3", false, {}},
        {"1.2.3.", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4..", false, {}},
        {"1..3.4", false, {}},
        {".1.2.3.4", false, {}},
        {"", false, {}},
        {"   ", false, {}},
        {"256.1.1.1", false, {}},
        {"1.2.3.256", false, {}},
        {"+1.2.3.4", false, {}},
        {"-1.2.3.4", false, {}},
        {"1.2.3.a", false, {}},
        {"1.2.3.4 5", false, {}},
        {"1.2. .4", false, {}},
        {"0x1.2.3.4", false, {}},
        {"4294967297.1.1.1", false, {}},
        {"2147483648.1.1.1", false, {}},
        {"1.2.3." + kHuge, false, {}},
        {kHuge + "." + kHuge + "." + kHuge + "." + kHuge, false, {}},
    };
    for (const OctetCase& c : cases) {
        Octets octets{};
        EXPECT_EQ(parseIpv4Octets(c.text, octets), c.valid) << "'" << c.text << "'";
        if (c.valid) {
            EXPECT_EQ(octets, c.octets) << "'" << c.text << "'";
        }
    }
}

TEST(SubnetMaskToCidrPrefix, AllValidMasksBothWays) {
    for (unsigned int prefix = 0; prefix <= 32; ++prefix) {
        // The shift is done in 64 bits and then cut back to 32. Prefix 20 shifts by 12, giving
        // 0xFFFFF000 after the cut, which is 255.255.240.0.
        const std::uint64_t value =
            prefix == 0 ? 0 : (0xFFFFFFFFull << (32 - prefix)) & 0xFFFFFFFFull;
        const std::string dotted =
            std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
            std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
        // Both directions are compared with a mask worked out here, so matching errors in the two
        // functions cannot cancel out as they could in a plain round trip.
        EXPECT_EQ(notation::cidrPrefixToSubnetMask(prefix), dotted) << prefix;
        EXPECT_EQ(notation::subnetMaskToCidrPrefix(dotted), static_cast<int>(prefix)) << dotted;
    }
}

TEST(SubnetMaskToCidrPrefix, RejectsEverythingElse) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"255.255.255.0", 24},
        {"255.255.255.254", 31},
        {"0.0.0.0", 0},
        {"255.255.255.255", 32},
        {" 255.255.0.0 ", 16},
        {"255.0.255.0", -1},
        {"0.255.255.255", -1},
        {"255.255.255.1", -1},
        {"254.255.255.0", -1},
        {"255.255.255", -1},
        {"", -1},
        {"24", -1},
        {"255.255.256.0", -1},
        {"1.2.3." + kHuge, -1},
    };
    // Both streams are watched over the whole table, since a rejected mask is reported through the
    // return value alone.
    Capture out(1);
    Capture err(2);
    for (const auto& c : cases) {
        EXPECT_EQ(notation::subnetMaskToCidrPrefix(c.first), c.second) << "'" << c.first << "'";
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

TEST(CidrPrefixToSubnetMask, PrefixAboveThirtyTwoGivesEmptyAndALine) {
    // 33 is the first value out of range, and 4294967295 is what -1 becomes as a 32-bit unsigned
    // int.
    for (unsigned int prefix : {33u, 64u, 4294967295u}) {
        Capture err(2);
        EXPECT_EQ(notation::cidrPrefixToSubnetMask(prefix), "");
        EXPECT_EQ(err.text(), "Invalid CIDR prefix: " + std::to_string(prefix) + "\n");
    }
}

// Text that does not parse as a single address comes back unchanged, including a
// semicolon-separated list, so callers may pass such values through.
TEST(CanonicalIpv4, DropsBlanksAndLeadingZerosAndLeavesNonAddressesAlone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"192.168.1.50", "192.168.1.50"},
        {" 10 . 0 . 0 . 7 ", "10.0.0.7"},
        {"010.001.000.255", "10.1.0.255"},
        {"1.2.3.4.", "1.2.3.4"},
        {"0.0.0.0", "0.0.0.0"},
        {"8.8.8.8;8.8.4.4", "8.8.8.8;8.8.4.4"},
        {"", ""},
        {"256.1.1.1", "256.1.1.1"},
    };
    for (const auto& [text, canonical] : cases) {
        EXPECT_EQ(canonicalIpv4(text), canonical) << text;
    }
}

TEST(ParseCidrPrefix, Table) {
    struct Case {
        std::string text;
        bool valid;
        // Tells whether the output is written, which is separate from being valid: 33 is stored
        // yet refused, while 2147483648, one above the largest int, leaves the output alone.
        // Callers must therefore go by the return value.
        bool stored;
        unsigned int prefix;
    };
    const std::vector<Case> cases = {
        {" 24 ", true, true, 24},        {"0", true, true, 0},
        {"32", true, true, 32},          {"007", true, true, 7},
        {"33", false, true, 33},         {"2147483647", false, true, 2147483647u},
        {"2147483648", false, false, 0}, {kHuge, false, false, 0},
        {"-1", false, false, 0},         {"+1", false, false, 0},
        {"2x", false, false, 0},         {"2 4", false, false, 0},
        {"", false, false, 0},           {" \t", false, false, 0},
    };
    for (const Case& c : cases) {
        // No row uses 12345, so finding it afterwards proves that nothing was stored.
        unsigned int prefix = 12345;
        EXPECT_EQ(parseCidrPrefix(c.text, prefix), c.valid) << "'" << c.text << "'";
        EXPECT_EQ(prefix, c.stored ? c.prefix : 12345u) << "'" << c.text << "'";
    }
}

TEST(ValidateIpAddress, PrintsTheTextAsGivenAndTheVerdict) {
    Capture out(1);
    EXPECT_TRUE(notation::validateIpAddress(" 10.0.0.1 "));
    EXPECT_FALSE(notation::validateIpAddress("10.0.0"));
    EXPECT_FALSE(notation::validateIpAddress(kHuge));
    // The first line has two blanks before the address: one ends the label, the other belongs to
    // the untrimmed input.
    EXPECT_EQ(out.text(), "Validating IP Address:  10.0.0.1 \n"
                          "IP Address validation result: Valid\n"
                          "Validating IP Address: 10.0.0\n"
                          "IP Address validation result: Invalid\n"
                          "Validating IP Address: " +
                              kHuge + "\nIP Address validation result: Invalid\n");
}

TEST(SplitEthernetAddress, Table) {
    struct Case {
        std::string address, ip, mask, gateway, error;
    };
    // The slash is required and the comma is optional. A missing slash and a bad or empty prefix
    // give different messages, both quoting the input, and either one empties all three outputs.
    // The address part is trimmed but not validated, as the last row shows.
    const std::vector<Case> cases = {
        {"192.168.1.50/24,192.168.1.1", "192.168.1.50", "255.255.255.0", "192.168.1.1", ""},
        {" 10.0.0.2 / 8 , 10.0.0.1 \n", "10.0.0.2", "255.0.0.0", "10.0.0.1", ""},
        {"10.0.0.2/0,", "10.0.0.2", "0.0.0.0", "", ""},
        // No gateway part: the address and mask still stand, the gateway is empty.
        {"192.168.1.50/24", "192.168.1.50", "255.255.255.0", "", ""},
        {"192.168.1.50/40", "", "", "",
         "Invalid CIDR prefix in ethernet address: 192.168.1.50/40\n"},
        {"192.168.1.50,192.168.1.1", "", "", "",
         "Invalid Ethernet address format: 192.168.1.50,192.168.1.1\n"},
        {"", "", "", "", "Invalid Ethernet address format: \n"},
        {"192.168.1.50/40,192.168.1.1", "", "", "",
         "Invalid CIDR prefix in ethernet address: 192.168.1.50/40,192.168.1.1\n"},
        {"192.168.1.50/,192.168.1.1", "", "", "",
         "Invalid CIDR prefix in ethernet address: 192.168.1.50/,192.168.1.1\n"},
        {"1.2.3.4/" + kHuge + ",1.2.3.1", "", "", "",
         "Invalid CIDR prefix in ethernet address: 1.2.3.4/" + kHuge + ",1.2.3.1\n"},
        // A comma before the slash: the prefix runs to the end, the gateway
        // starts after that comma.
        {"1.2.3.4,9/24", "1.2.3.4,9", "255.255.255.0", "9/24", ""},
    };
    for (const Case& c : cases) {
        // Starting from non-empty text shows that failures clear the outputs instead of leaving
        // earlier values in place.
        std::string ip = "old", mask = "old", gateway = "old";
        Capture err(2);
        notation::splitEthernetAddress(c.address, ip, mask, gateway);
        EXPECT_EQ(err.text(), c.error) << c.address;
        EXPECT_EQ(ip, c.ip) << c.address;
        EXPECT_EQ(mask, c.mask) << c.address;
        EXPECT_EQ(gateway, c.gateway) << c.address;
    }
}

TEST(SplitAddress, Table) {
    struct Case {
        std::string address, ip, mask, error;
    };
    // Whatever follows the comma is ignored, even "anything". Without a slash the message is a
    // bare "Invalid Format" that does not quote the input, unlike the one for a bad prefix.
    const std::vector<Case> cases = {
        {"10.42.0.1/24,10.42.0.1", "10.42.0.1", "255.255.255.0", ""},
        {" 10.42.0.1 /16,anything", "10.42.0.1", "255.255.0.0", ""},
        {"10.42.0.1/32,", "10.42.0.1", "255.255.255.255", ""},
        {"10.42.0.1/24", "10.42.0.1", "255.255.255.0", ""},
        {"10.42.0.1/x", "", "", "Invalid CIDR prefix in address: 10.42.0.1/x\n"},
        {"10.42.0.1,10.42.0.1", "", "", "Invalid Format\n"},
        {"", "", "", "Invalid Format\n"},
        {"10.42.0.1/33,10.42.0.1", "", "",
         "Invalid CIDR prefix in address: 10.42.0.1/33,10.42.0.1\n"},
        {"10.42.0.1/-1,10.42.0.1", "", "",
         "Invalid CIDR prefix in address: 10.42.0.1/-1,10.42.0.1\n"},
        {"10.42.0.1/99999999999,x", "", "",
         "Invalid CIDR prefix in address: 10.42.0.1/99999999999,x\n"},
    };
    for (const Case& c : cases) {
        std::string ip = "old", mask = "old";
        Capture err(2);
        notation::splitAddress(c.address, ip, mask);
        EXPECT_EQ(err.text(), c.error) << c.address;
        EXPECT_EQ(ip, c.ip) << c.address;
        EXPECT_EQ(mask, c.mask) << c.address;
    }
}
