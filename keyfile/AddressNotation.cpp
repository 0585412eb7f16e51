/*
 * Reads typed or stored IPv4 text and turns it into the parts and forms the callers need. Text is
 * trimmed and cut at its dots, slash or comma, and the numbers go through one digit parser that
 * reports failure instead of throwing. The mask conversions work on a 32-bit value with the first
 * octet highest. The two splitters share a helper and clear their outputs first, so a refused
 * address leaves empty strings and a trace line.
 */
#include "keyfile/AddressNotation.h"

#include <climits>
#include <cstdint>

#include "trace/Trace.h"

namespace {

const char* const kBlanks = " \t\n\r";

// True for empty text as well, which is why digitsToInt tests for that case itself. A sign fails
// here, so "+5" and "-5" are not numbers.
bool allDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Decimal digits to a value that must fit a 32-bit signed integer. Parsed by
// hand so that no digit string, however long, can throw.
bool digitsToInt(const std::string& digits, long long& value) {
    if (digits.empty() || !allDigits(digits)) {
        return false;
    }
    long long result = 0;
    for (char c : digits) {
        result = result * 10 + (c - '0');
        // Checked after each digit: the result before a step is at most 2147483647, so ten times
        // that plus nine still fits a long long. value is set only on success.
        if (result > INT32_MAX) {
            return false;
        }
    }
    value = result;
    return true;
}

} // namespace

std::string trim(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return "";
    }
    const std::string::size_type last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Needs four parts, each 0 to 255, with blanks around them allowed. "1.2.3" runs out at i == 3 and
// "1.2.3.4.5" still has text at i == 4, so both fail. Parts are stored as they are read, so after
// a false result octets may hold some new values.
bool parseIpv4Octets(const std::string& text, std::array<std::uint8_t, 4>& octets) {
    const std::string address = trim(text);
    std::string::size_type pos = 0;
    for (int i = 0;; ++i) {
        // A read fails only when nothing at all is left; "1..2" yields an empty part.
        if (pos >= address.size()) {
            return i == 4;
        }
        if (i == 4) {
            return false;
        }
        const std::string::size_type dot = address.find('.', pos);
        std::string part;
        if (dot == std::string::npos) {
            part = address.substr(pos);
            pos = address.size();
        } else {
            part = address.substr(pos, dot - pos);
            pos = dot + 1;
        }
        long long value = 0;
        if (!digitsToInt(trim(part), value) || value > 255) {
            return false;
        }
        octets[i] = static_cast<std::uint8_t>(value);
    }
}

std::string formatIpv4Octets(const std::array<std::uint8_t, 4>& octets) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

std::string canonicalIpv4(const std::string& text) {
    std::array<std::uint8_t, 4> octets{};
    return parseIpv4Octets(text, octets) ? formatIpv4Octets(octets) : text;
}

bool parseCidrPrefix(const std::string& text, unsigned int& prefix) {
    long long value = 0;
    if (!digitsToInt(trim(text), value)) {
        return false;
    }
    // Set even when the answer is false: "33" leaves 33 in prefix, so callers must test the
    // result.
    prefix = static_cast<unsigned int>(value);
    return value <= 32;
}

namespace notation {

int subnetMaskToCidrPrefix(const std::string& mask) {
    std::array<std::uint8_t, 4> octets{};
    if (!parseIpv4Octets(mask, octets)) {
        return -1;
    }
    const std::uint32_t m = (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
                            (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
    const std::uint32_t inverse = ~m;
    if (((inverse + 1) & inverse) != 0) {
        return -1;
    }
    int prefix = 0;
    for (std::uint32_t bit = 0x80000000u; bit != 0 && (m & bit) != 0; bit >>= 1) {
        ++prefix;
    }
    return prefix;
}

bool validateIpAddress(const std::string& ip) {
    traceOut("Validating IP Address: " + ip);
    std::array<std::uint8_t, 4> octets{};
    const bool valid = parseIpv4Octets(ip, octets);
    traceOut(std::string("IP Address validation result: ") + (valid ? "Valid" : "Invalid"));
    return valid;
}

std::string cidrPrefixToSubnetMask(unsigned int prefix) {
    if (prefix > 32) {
        traceErr("Invalid CIDR prefix: " + std::to_string(prefix));
        return "";
    }
    // Shifting a 32-bit value by 32 is undefined, so 0 has its own case. Prefix 20 shifts by 12 to
    // 0xFFFFF000, which is 255.255.240.0.
    const std::uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xFF) + "." +
           std::to_string((mask >> 8) & 0xFF) + "." + std::to_string(mask & 0xFF);
}

namespace {

// The common part of both splitters: IP before the '/', the prefix after it
// (up to the first ',' when that comes later). False when the prefix is bad.
bool splitIpAndMask(const std::string& address, std::string::size_type slash,
                    std::string::size_type comma, std::string& ip, std::string& mask) {
    ip = trim(address.substr(0, slash));
    // Without a comma, npos is the largest value, so the first branch runs and substr stops at the
    // end of the text.
    const std::string prefixText =
        comma > slash ? address.substr(slash + 1, comma - slash - 1) : address.substr(slash + 1);
    unsigned int prefix = 0;
    if (!parseCidrPrefix(prefixText, prefix)) {
        ip.clear();
        return false;
    }
    mask = cidrPrefixToSubnetMask(prefix);
    return true;
}

} // namespace

void splitAddress(const std::string& address, std::string& ip, std::string& mask) {
    ip.clear();
    mask.clear();
    const std::string::size_type slash = address.find('/');
    const std::string::size_type comma = address.find(',');
    // The gateway part is optional: a hotspot's own address has none.
    if (slash == std::string::npos) {
        traceErr("Invalid Format");
        return;
    }
    if (!splitIpAndMask(address, slash, comma, ip, mask)) {
        traceErr("Invalid CIDR prefix in address: " + address);
    }
}

void splitEthernetAddress(const std::string& address, std::string& ip, std::string& mask,
                          std::string& gateway) {
    ip.clear();
    mask.clear();
    gateway.clear();
    const std::string::size_type slash = address.find('/');
    const std::string::size_type comma = address.find(',');
    if (slash == std::string::npos) {
        traceErr("Invalid Ethernet address format: " + address);
        return;
    }
    if (!splitIpAndMask(address, slash, comma, ip, mask)) {
        traceErr("Invalid CIDR prefix in ethernet address: " + address);
        return;
    }
    if (comma != std::string::npos) {
        gateway = trim(address.substr(comma + 1));
    }
}

} // namespace notation
