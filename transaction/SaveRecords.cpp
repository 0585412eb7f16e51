#include "transaction/SaveRecords.h"

#include <cstdio>

const char* const kEthernetUpdateSettingsPath = "/tmp/ethernetUpdateSettings";

std::string formatEthernetUpdateRecord(int mode, const std::array<int, 4>& ip,
                                       const std::array<int, 4>& mask,
                                       const std::array<int, 4>& gateway) {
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
    replacement.keep();
    return true;
}
