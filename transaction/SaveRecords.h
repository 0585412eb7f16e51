// What a save writes besides the keyfiles' own keys: the quote fix-up of the
// list values, and the 39-byte record of the Ethernet settings that the
// permissions handler reads after "finalize_ethernet".
#ifndef ORVIK_TRANSACTION_SAVERECORDS_H
#define ORVIK_TRANSACTION_SAVERECORDS_H

#include <array>
#include <string>

#include "files/SetAside.h"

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

// The record replaced for one save, as the program's own file (0644)
// (files/SetAside.h): whatever held the name (another user's file, a link, a
// FIFO) is never opened or written through. What it replaced stays aside
// until the save is done, so that a save refused after the record was
// written can put back what was there.
class RecordReplacement {
public:
    // False, with the reason, when the record could not be put in place;
    // the name then holds what it held.
    bool replace(const std::string& path, const std::string& record, std::string& error);
    // The name holds again what it held before replace, or nothing.
    bool restore(std::string& error);
    // The new record stays; what it replaced goes. A replacement neither
    // kept nor restored is kept.
    void keep();

private:
    durable::SetAsideReplacement file_;
};

// Replaces the record at path at once and for good (RecordReplacement kept).
bool writeEthernetUpdateRecord(const std::string& path, const std::string& record,
                               std::string& error);

#endif
