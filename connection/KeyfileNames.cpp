/*
 * Classifies directory entries by name alone, without touching the disk.
 */
#include "connection/KeyfileNames.h"

#include <cstring>

bool hasTemporarySuffix(const std::string& name) {
    // The length test comes first so the index cannot wrap; "a.Xy12Z9" has size 8, so its dot is
    // sought at index 1.
    if (name.size() < 7 || name[name.size() - 7] != '.') {
        return false;
    }
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

bool isIgnoredByNetworkManager(const std::string& name) {
    auto endsWith = [&name](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    // The empty test must precede back(), which is undefined on an empty string. An ordinary
    // six-letter extension, as in "office.backup", also counts as temporary.
    return name.empty() || name[0] == '.' || name.back() == '~' || endsWith(".pem") ||
           endsWith(".der") || hasTemporarySuffix(name);
}
