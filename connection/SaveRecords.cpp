/*
 * Strips the double quotes from the list lines of a keyfile's text, and packs the Ethernet
 * settings into a short text record. The two formatters only build strings;
 * writeEthernetUpdateRecord alone touches the disk, and writes the record as it is given. No state
 * is kept between calls.
 */
#include "connection/SaveRecords.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/DurableFile.h"
#include "keyfile/durable_file.h"

const char* const kEthernetUpdateSettingsPath = "/tmp/ethernetUpdateSettings";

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
        for (const char* key : listKeys) {
            if (line.find(key) != std::string::npos) {
                line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
                // One match is enough, as the whole line has lost its quotes by now.
                break;
            }
        }
        fixed += line;
        // Added even when the last line had none, hence the spare byte reserved above; empty text
        // stays empty.
        fixed += '\n';
        start = end + 1;
    }
    return fixed;
}

std::string formatEthernetUpdateRecord(int mode, const std::array<int, 4>& ip,
                                       const std::array<int, 4>& mask,
                                       const std::array<int, 4>& gateway) {
    // Mode 1 gives "01 " and octet 192 gives "C0 ": 3 bytes plus 12 times 3 make 39. Even an
    // eight-digit mode needs only 46 and the terminator.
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

bool writeEthernetUpdateRecord(const std::string& path, const std::string& record,
                               std::string& error) {
    struct stat existing {};
    // A missing file passes, and so does a link whoever owns it, since the link itself is
    // replaced.
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode) &&
        existing.st_uid != ::geteuid()) {
        error = path + " belongs to another user";
        return false;
    }
    // 0644: not secret, and the handler may run as another user.
    return durable::replaceFile(path, record, 0644, error, DURABLE_REPLACE_LINK);
}
