/*
 * Prepares the text a save writes and puts the Ethernet record in place. One part strips double
 * quotes from the list values of keyfile text, line by line, leaving network names and passwords
 * untouched. The other formats mode and addresses as hex and hands the record to a file
 * replacement, which the caller then either restores or keeps.
 */
#include "transaction/SaveRecords.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

const char* const kEthernetUpdateSettingsPath = "/tmp/ethernetUpdateSettings";

namespace {

// The key is compared whole, without case and with blanks trimmed, so " PSK = x" matches but
// "psk-flags=0" does not.
bool isTypedValueLine(const std::string& line) {
    std::string::size_type from = line.find_first_not_of(" \t");
    std::string::size_type equals = line.find('=');
    if (from == std::string::npos || equals == std::string::npos || equals < from) {
        return false;
    }
    std::string::size_type to = line.find_last_not_of(" \t", equals - 1);
    const std::string key = to == std::string::npos || to < from ? ""
                                                                  : line.substr(from, to - from + 1);
    return strcasecmp(key.c_str(), "psk") == 0 || strcasecmp(key.c_str(), "ssid") == 0;
}

} // namespace

// Every line comes back ending in a newline, even a last one that had none, hence the extra byte
// reserved; empty text stays empty.
std::string unquoteListValuesText(const std::string& text) {
    static const char* const listKeys[] = {"permissions=", "group=", "pairwise=", "proto="};
    std::string fixed;
    fixed.reserve(text.size() + 1);
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        // The typed name and password are stored in NetworkManager's own
        // encoding, where a double quote is part of the value.
        if (isTypedValueLine(line)) {
            fixed += line;
            fixed += '\n';
            start = end + 1;
            continue;
        }
        for (const char* key : listKeys) {
            // The key may stand anywhere in the line, and every quote in that line goes:
            // pairwise="ccmp"; becomes pairwise=ccmp;.
            if (line.find(key) != std::string::npos) {
                line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
                break;
            }
        }
        fixed += line;
        fixed += '\n';
        start = end + 1;
    }
    return fixed;
}

std::string formatEthernetUpdateRecord(int mode, const std::array<int, 4>& ip,
                                       const std::array<int, 4>& mask,
                                       const std::array<int, 4>& gateway) {
    // The longest record fits: at most 10 characters for the mode and 12 octets of 3 make 46.
    char record[64];
    int length = std::snprintf(record, sizeof record, "0%X ", static_cast<unsigned>(mode));
    for (const std::array<int, 4>* octets : {&ip, &mask, &gateway}) {
        for (int octet : *octets) {
            length += std::snprintf(record + length, sizeof record - length, "%02X ",
                                    static_cast<unsigned>(octet) & 0xFFu);
        }
    }
    return std::string(record, static_cast<std::size_t>(length));
}

bool RecordReplacement::replace(const std::string& path, const std::string& record,
                                std::string& error) {
    // 0644: not secret, and the handler may run as another user.
    return file_.replace(path, record, 0644, error);
}

bool RecordReplacement::restore(std::string& error) {
    return file_.restore(error);
}

void RecordReplacement::keep() {
    file_.keep();
}

bool writeEthernetUpdateRecord(const std::string& path, const std::string& record,
                               std::string& error) {
    RecordReplacement replacement;
    if (!replacement.replace(path, record, error)) {
        return false;
    }
    // Kept at once, so a caller that may have to undo the write needs its own RecordReplacement.
    replacement.keep();
    return true;
}
