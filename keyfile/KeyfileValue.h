// Values as NetworkManager stores them in a keyfile: the key-file escapes,
// the SSID's own forms (escaped ';', a list of byte values), and the rules a
// Wi-Fi name and password must meet before they are written. Pure text
// functions over the raw value of a line (ConnectionSettings::readRawValue);
// no toolkit, no files.
#ifndef ORVIK_KEYFILE_KEYFILEVALUE_H
#define ORVIK_KEYFILE_KEYFILEVALUE_H

#include <string>

namespace keyfilevalue {

// A stored value as NetworkManager reads it.
struct Decoded {
    // False when the value cannot stand in a text field as it is: not UTF-8,
    // a control character, or (password) an escape NetworkManager refuses.
    bool showable = false;
    // The bytes NetworkManager holds (for an unshowable password: none).
    std::string value;
};

// The key-file string escapes (\s \t \n \r \\) with leading blanks dropped.
// False when the value holds an escape the format does not define or ends in
// a lone backslash; `text` then gets the lenient reading (such a backslash
// kept with its character, a final one dropped).
bool decodeString(const std::string& raw, std::string& text);
// The inverse: a line from which decodeString gives back exactly `text`.
std::string encodeString(const std::string& text);

// The SSID: a list of decimal byte values of up to three digits, each ended
// by ';' and blanks allowed around them ("67;97;", " 67 ; 97;"), or a string
// whose "\;" stands for ';'.
Decoded decodeSsid(const std::string& raw);
std::string encodeSsid(const std::string& ssid);

// The pre-shared key: a plain string; an undefined escape makes
// NetworkManager read no key at all.
Decoded decodePassword(const std::string& raw);
std::string encodePassword(const std::string& password);

// Valid UTF-8 without control characters (C0, DEL, C1).
bool isShowableText(const std::string& bytes);

// Why a typed value cannot be written, as the end of a sentence that begins
// with the field's name; empty when it can. Never quotes the value.
// SSID: 1 to 32 bytes, no control characters.
std::string ssidProblem(const std::string& ssid);
// Password: 8 to 63 characters (at most 63 bytes) or exactly 64 hexadecimal
// digits, or empty where the network may be open; no control characters.
std::string passwordProblem(const std::string& password, bool openAllowed);

// The Wi-Fi mode a stored `mode` value stands for: missing or empty is a
// client ("infrastructure"); any other value as NetworkManager reads it.
std::string wifiMode(const std::string& raw);

} // namespace keyfilevalue

#endif
