// What a save writes besides the keyfiles' own keys: the quote fix-up of the
// list values, and the 39-byte record of the Ethernet settings that the
// permissions handler reads after "finalize_ethernet".
#ifndef ORVIK_CONNECTION_SAVERECORDS_H
#define ORVIK_CONNECTION_SAVERECORDS_H

#include <array>
#include <string>

// The engine encloses a value holding ';' in double quotes; NetworkManager
// would keep them as part of the value. Every line that mentions one of the
// list keys loses its double quotes, except the SSID and password lines, which
// hold what the operator typed; every line ends with a line feed.
std::string unquoteListValuesText(const std::string& text);

extern const char* const kEthernetUpdateSettingsPath;

// "0" and the mode in hexadecimal, then the octets of address, mask and
// gateway as two hexadecimal digits, each followed by a space: 39 bytes.
std::string formatEthernetUpdateRecord(int mode, const std::array<int, 4>& ip,
                                       const std::array<int, 4>& mask,
                                       const std::array<int, 4>& gateway);

// Replaces the record at path durably, 0644. A file there of another owner
// is not ours to replace, and a link there is replaced, never followed. False,
// with the reason, when the record could not be written.
bool writeEthernetUpdateRecord(const std::string& path, const std::string& record,
                               std::string& error);

#endif
