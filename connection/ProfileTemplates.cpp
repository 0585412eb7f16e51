// Fresh profiles from the templates, under their default names or the
// first free name derived from one.
#include "connection/ConnectionSettings.h"

#include "files/Replacement.h"
#include "transaction/KeyfileTransaction.h"
#include "trace/Trace.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// No blank line or line feed follows the last header, so text appended to this template would land
// on the [proxy] line. The priority of -999 is the lowest NetworkManager accepts, so another
// profile that fits the device is preferred for autoconnection.
const char ethernetTemplate[] = "[connection]\n"
                                "id=new_ethernet_connection\n"
                                "type=ethernet\n"
                                "autoconnect-priority=-999\n"
                                "interface-name=eth0\n"
                                "\n[ethernet]\n"
                                "\n[ipv4]\n"
                                "method=auto\n"
                                "\n[ipv6]\n"
                                "addr-gen-mode=stable-privacy\n"
                                "method=auto\n"
                                "\n[proxy]";

// Several lines here get their line feed from the start of the next literal: without the one
// before [wifi], the header would run on into interface-name=wlan0. The type must stay "wifi",
// since readWifiMode returns an empty mode for any other.
const char wifiTemplate[] = "[connection]\n"
                            "id=new_wifi_connection\n"
                            "type=wifi\n"
                            "interface-name=wlan0"
                            "\n[wifi]\n"
                            "ssid=my_new_wifi"
                            "\n[ipv4]\n"
                            "method=auto"
                            "\n[proxy]";

} // namespace

// Must stay the same name newProfilePath builds for the stem "ethernet" at n = 1.
std::string ConnectionSettings::defaultEthernetPath() const {
    return networkManagerDirectoryPath + "/ethernet.nmconnection";
}

// The counterpart for the stem "wlan0", which createDefaultWifiConnection passes.
std::string ConnectionSettings::defaultWifiPath() const {
    return networkManagerDirectoryPath + "/wlan0.nmconnection";
}

// Only picks a name and creates nothing. With ethernet.nmconnection taken by another profile and
// ethernet-2.nmconnection absent, the stem "ethernet" gives the second.
std::string ConnectionSettings::newProfilePath(const std::string& stem,
                                              const std::string& replacing) const {
    // The default name, unless it holds anything but the profile replaced:
    // then the first free one of "<stem>-2.nmconnection", "<stem>-3...".
    const KeyfileTransaction* const transaction = save.transaction();
    // The last name tried ends in "-999"; the bound keeps a full directory from looping without
    // end.
    for (int n = 1; n < 1000; ++n) {
        const std::string path = networkManagerDirectoryPath + "/" + stem +
                                 (n == 1 ? "" : "-" + std::to_string(n)) + ".nmconnection";
        struct stat status {};
        // The profile being replaced and a path already staged in this transaction are accepted
        // before the disk is asked. After that only ENOENT means free: lstat also finds a dangling
        // link, and a failure such as EACCES leaves the name counted as taken.
        if (path == replacing ||
            (transaction != nullptr && transaction->workingCopyOf(path) != nullptr) ||
            (::lstat(path.c_str(), &status) != 0 && errno == ENOENT)) {
            return path;
        }
    }
    // Empty means no name was free, which createDefaultConnection tests before it touches its
    // field.
    return "";
}

// On entry field holds the path of the profile to replace, on return the path of the new one. The
// kind only words the messages.
bool ConnectionSettings::createDefaultConnection(std::string& field, const char* stem,
                                                 const std::string& bytes, const char* kind) {
    // No save overwrites a profile other than the one it replaces.
    const std::string path = newProfilePath(stem, field);
    if (path.empty()) {
        traceErr(std::string("Failed to create new ") + kind + " connection file at: " +
                 networkManagerDirectoryPath + "/" + stem + ".nmconnection");
        traceErr("Error: every name for a new profile is taken");
        noteFailure(networkManagerDirectoryPath + "/" + stem + ".nmconnection",
                    "every name for a new profile is taken");
        return false;
    }
    // Set before the write, because the staging, the write and the messages below all use it; a
    // failed write therefore leaves field at the new path.
    field = path;
    std::string reason;
    bool ok = false;
    // During a save the template is staged in the transaction, so it takes effect with the other
    // changes; otherwise it is written to its place at once.
    if (KeyfileTransaction* const transaction = save.transaction()) {
        std::string working;
        ok = transaction->stageContents(field, bytes, working);
        reason = transaction->error();
    } else {
        // Exactly 0600 whatever the umask: the profile will hold the settings.
        ok = durable::replaceFile(field, bytes, 0600, reason, durable::Target::Renewed);
    }
    if (!ok) {
        traceErr(std::string("Failed to create new ") + kind + " connection file at: " + field);
        traceErr("Error: " + reason);
        noteFailure(field, reason);
        return false;
    }
    traceOut(std::string("New ") + kind + " connection file created at: " + field);
    return true;
}

bool ConnectionSettings::createDefaultEthernetConnection() {
    // The size less one drops the terminating zero byte, which would otherwise end up in the
    // keyfile.
    return createDefaultConnection(ethernetConnectionPath, "ethernet",
                                   std::string(ethernetTemplate, sizeof ethernetTemplate - 1),
                                   "Ethernet");
}

bool ConnectionSettings::createDefaultWifiConnection() {
    return createDefaultConnection(wifiConnectionPath, "wlan0",
                                   std::string(wifiTemplate, sizeof wifiTemplate - 1), "Wi-Fi");
}
