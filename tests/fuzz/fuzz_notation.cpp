// Fuzzes the address-notation functions with arbitrary text and compares
// them with a plain transcription of their rules (stream reads split at '.',
// std::stoi with its exceptions caught), plus round trips:
// - parseIpv4Octets accepts exactly what the transcription accepts, with the
//   same octets, and the dotted form of those octets parses back to them;
// - validateIpAddress agrees with parseIpv4Octets;
// - a mask with prefix p converts back to the same octets, and every prefix
//   0..32 converts to a mask that gives p again;
// - parseCidrPrefix and cidrPrefixToSubnetMask (any unsigned value) agree
//   with the transcription;
// - both splitters agree with the transcription and never leave a half
//   result (no IP means no mask and no gateway).
// The functions print trace lines: standard output goes to /dev/null, and
// standard error is silenced while they run so that reports stay readable.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "keyfile/AddressNotation.h"

namespace {

int devNull = -1;
int realStderr = -1;

void quiet() {
    std::fflush(stderr);
    dup2(devNull, 2);
}

void loud() {
    std::fflush(stderr);
    dup2(realStderr, 2);
}

void fail(const char* what) {
    loud();
    std::fprintf(stderr, "PROPERTY VIOLATED: %s\n", what);
    std::abort();
}

std::string refTrim(const std::string& s) {
    const char* ws = " \t\n\r";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) {
        return "";
    }
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool refNumber(const std::string& text, long& value) {
    std::string t = refTrim(text);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    try {
        value = std::stoi(t);
    } catch (const std::out_of_range&) {
        return false;
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

bool refOctets(const std::string& text, std::array<int, 4>& octets) {
    std::istringstream in(refTrim(text));
    std::string part;
    for (int i = 0;; ++i) {
        if (!std::getline(in, part, '.')) {
            return i == 4;
        }
        if (i == 4) {
            return false;
        }
        long v = 0;
        if (!refNumber(part, v) || v > 255) {
            return false;
        }
        octets[i] = static_cast<int>(v);
    }
}

int refPrefixOfMask(const std::string& mask) {
    std::array<int, 4> o{};
    if (!refOctets(mask, o)) {
        return -1;
    }
    std::uint32_t m = (std::uint32_t(o[0]) << 24) | (std::uint32_t(o[1]) << 16) |
                      (std::uint32_t(o[2]) << 8) | std::uint32_t(o[3]);
    // Ones from the top bit down, then only zeros.
    int ones = 0;
    while (ones < 32 && (m & (0x80000000u >> ones)) != 0) {
        ++ones;
    }
    std::uint32_t expected = ones == 0 ? 0 : 0xFFFFFFFFu << (32 - ones);
    return m == expected ? ones : -1;
}

std::string refMask(unsigned int prefix) {
    if (prefix > 32) {
        return "";
    }
    std::string out;
    for (int byte = 0; byte < 4; ++byte) {
        int bits = static_cast<int>(prefix) - 8 * byte;
        bits = bits < 0 ? 0 : (bits > 8 ? 8 : bits);
        int v = bits == 0 ? 0 : (0xFF << (8 - bits)) & 0xFF;
        out += (byte ? "." : "") + std::to_string(v);
    }
    return out;
}

void refSplit(const std::string& address, std::string& ip, std::string& mask, std::string& gw) {
    ip.clear();
    mask.clear();
    gw.clear();
    std::size_t slash = address.find('/');
    std::size_t comma = address.find(',');
    if (slash == std::string::npos) {
        return;
    }
    std::string prefixText =
        comma > slash ? address.substr(slash + 1, comma - slash - 1) : address.substr(slash + 1);
    long p = 0;
    if (!refNumber(prefixText, p) || p > 32) {
        return;
    }
    ip = refTrim(address.substr(0, slash));
    mask = refMask(static_cast<unsigned int>(p));
    gw = comma == std::string::npos ? "" : refTrim(address.substr(comma + 1));
}

std::string dotted(const std::array<std::uint8_t, 4>& o) {
    return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
           std::to_string(o[3]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    devNull = open("/dev/null", O_WRONLY);
    realStderr = dup(2);
    dup2(devNull, 1);
    quiet();
    for (unsigned int p = 0; p <= 32; ++p) {
        std::string mask = notation::cidrPrefixToSubnetMask(p);
        if (mask != refMask(p) || notation::subnetMaskToCidrPrefix(mask) != static_cast<int>(p)) {
            fail("prefix and mask do not convert both ways");
        }
    }
    loud();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    quiet();

    if (trim(text) != refTrim(text)) {
        fail("trim");
    }

    std::array<std::uint8_t, 4> octets{};
    std::array<int, 4> ref{};
    const bool ok = parseIpv4Octets(text, octets);
    const bool refOk = refOctets(text, ref);
    if (ok != refOk) {
        fail("parseIpv4Octets accepts differently");
    }
    if (ok) {
        for (int i = 0; i < 4; ++i) {
            if (octets[i] != ref[i]) {
                fail("parseIpv4Octets octets");
            }
        }
        std::array<std::uint8_t, 4> again{};
        if (!parseIpv4Octets(dotted(octets), again) || again != octets) {
            fail("dotted octets do not parse back");
        }
    }
    if (notation::validateIpAddress(text) != ok) {
        fail("validateIpAddress disagrees with parseIpv4Octets");
    }

    const int prefix = notation::subnetMaskToCidrPrefix(text);
    if (prefix != refPrefixOfMask(text)) {
        fail("subnetMaskToCidrPrefix");
    }
    if (prefix >= 0) {
        std::array<std::uint8_t, 4> back{};
        if (!parseIpv4Octets(notation::cidrPrefixToSubnetMask(prefix), back) || back != octets) {
            fail("mask does not survive prefix and back");
        }
    }

    unsigned int p = 12345;
    long refP = 0;
    const bool pOk = parseCidrPrefix(text, p);
    const bool refPOk = refNumber(text, refP) && refP <= 32;
    if (pOk != refPOk || (pOk && p != static_cast<unsigned int>(refP))) {
        fail("parseCidrPrefix");
    }

    unsigned int anyPrefix = 0;
    std::memcpy(&anyPrefix, data, size < sizeof anyPrefix ? size : sizeof anyPrefix);
    if (notation::cidrPrefixToSubnetMask(anyPrefix) != refMask(anyPrefix) ||
        notation::cidrPrefixToSubnetMask(anyPrefix % 40) != refMask(anyPrefix % 40)) {
        fail("cidrPrefixToSubnetMask");
    }

    std::string ip = "x", mask = "x", gw = "x";
    std::string rIp, rMask, rGw;
    refSplit(text, rIp, rMask, rGw);
    notation::splitEthernetAddress(text, ip, mask, gw);
    const bool refFailed = rMask.empty();
    if (refFailed ? !(ip.empty() && mask.empty() && gw.empty())
                  : (ip != rIp || mask != rMask || gw != rGw)) {
        fail("splitEthernetAddress");
    }
    std::string apIp = "x", apMask = "x";
    notation::splitAddress(text, apIp, apMask);
    if (refFailed ? !(apIp.empty() && apMask.empty()) : (apIp != rIp || apMask != rMask)) {
        fail("splitAddress");
    }
    loud();
    return 0;
}
