// Conversions between the keyfiles' address notation (address1 =
// "IP/prefix,gateway") and the forms' fields (IP, dotted mask, gateway), and
// checks on dotted-quad text. Pure functions: no toolkit, no files, no throws.
#ifndef ORVIK_KEYFILE_ADDRESSNOTATION_H
#define ORVIK_KEYFILE_ADDRESSNOTATION_H

#include <array>
#include <cstdint>
#include <string>

std::string trim(const std::string& text);
bool parseIpv4Octets(const std::string& text, std::array<std::uint8_t, 4>& octets);
bool parseCidrPrefix(const std::string& text, unsigned int& prefix);
// Dotted decimal without leading zeros or blanks, the only form NetworkManager
// reads back: "010. 1.0.7" is accepted as typed but must be stored as "10.1.0.7".
std::string formatIpv4Octets(const std::array<std::uint8_t, 4>& octets);
// The canonical form of an IPv4 address text; the text unchanged when it is none.
std::string canonicalIpv4(const std::string& text);

namespace notation {
int subnetMaskToCidrPrefix(const std::string& mask);
bool validateIpAddress(const std::string& ip);
std::string cidrPrefixToSubnetMask(unsigned int prefix);
void splitAddress(const std::string& address, std::string& ip, std::string& mask);
void splitEthernetAddress(const std::string& address, std::string& ip, std::string& mask,
                          std::string& gateway);
} // namespace notation

#endif
