/*
 * Decides from a file's name, or from its owner and mode, whether NetworkManager would take it as
 * a profile.
 */
#include "keyfile/KeyfileNames.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool hasTemporarySuffix(const std::string& name) {
    // The length is tested first, since name.size() - 7 would wrap for a shorter name. Any six
    // letters after a dot are enough, so "home.backup" counts as a temporary while
    // "home.nmconnection" does not.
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

} // namespace

bool isIgnoredByNetworkManager(const std::string& name) {
    auto endsWith = [&name](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return name.empty() || name[0] == '.' || name.back() == '~' || endsWith(".pem") ||
           endsWith(".der") || hasTemporarySuffix(name);
}

std::string whyNetworkManagerRefuses(const struct stat& status) {
    const uid_t own = ::geteuid();
    if (status.st_uid != own) {
        return "it is owned by uid " + std::to_string(status.st_uid) + ", not by " +
               (own == 0 ? std::string("root") :
                           "uid " + std::to_string(own) + ", who runs this program");
    }
    // 0640 & 077 is 040, so that mode is refused, while 0600 passes. The owner is tested first, so
    // a file wrong in both reports only the owner.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("its mode ") + mode + " gives group or others access";
    }
    return "";
}
