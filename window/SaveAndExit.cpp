// "Save And Exit": saves the tab that is showing, writes the numeric record of
// the Ethernet settings, strips the engine's quotes from list values, and hands
// the saved connection to the permissions handler.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/Trace.h"
#include "window/NetworkManagerWindow.h"

namespace {

// Read by the permissions handler after "finalize_ethernet".
const char* const kEthernetUpdateSettingsPath = "/tmp/ethernetUpdateSettings";

const char* const kCarryRule = "must not contain ; # or \" and must not end with a space";

// The keyfile engine writes such a value in double quotes, and NetworkManager
// would take the quotes as part of the value.
bool engineWouldQuote(const std::string& value) {
    return value.find_first_of(";#\"") != std::string::npos ||
           (!value.empty() && value.back() == ' ');
}

std::string errorText() {
    return std::strerror(errno);
}

void pauseFiftyMilliseconds() {
    timespec request{0, 50000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) {
        request = remaining;
    }
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::string& bytes) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a finished rename durable; a failure only costs durability, not data.
void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes bytes to a new, uniquely named file beside target and renames it over
// target, so that a reader sees either the old or the new contents, whole.
// The temporary name starts with a dot: NetworkManager ignores hidden files.
// On failure target is untouched and errorMessage says why.
bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode,
                 std::string& errorMessage) {
    const std::string directory = directoryOf(target);
    std::string name = directory + "/." + baseNameOf(target) + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        errorMessage = "cannot create a temporary file in " + directory + ": " + errorText();
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) {
        errorMessage = errorText();
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        errorMessage = errorText();
    }
    if (ok && ::rename(name.c_str(), target.c_str()) != 0) {
        ok = false;
        errorMessage = errorText();
    }
    if (!ok) {
        ::unlink(name.c_str());
        return false;
    }
    syncDirectory(directory);
    return true;
}

} // namespace

void NetworkManagerWindow::onSaveAndExit() {
    const int page = notebook.get_current_page();
    if (page == 0) {
        if (!saveSelectedEthernetMode()) {
            return;
        }
        std::string id;
        if (!ethernetPath.empty()) {
            id = connectionSettings->readValue("connection", "id", "", ethernetPath);
        }
        set_visible(false);
        connectionSettings->callPermissionsHandler("finalize_ethernet", id);
    } else if (page == 1) {
        if (!saveSelectedWifiMode()) {
            return;
        }
        std::string id;
        if (!wifiPath.empty()) {
            id = connectionSettings->readValue("connection", "id", "", wifiPath);
        }
        connectionSettings->callPermissionsHandler("finalize_wifi", id);
        set_visible(false);
    }
}

bool NetworkManagerWindow::saveSelectedEthernetMode() {
    if (selectedEthernetMode == "manual" || selectedEthernetMode == "auto") {
        return saveEthernetMode(selectedEthernetMode);
    }
    traceErr("Unexpected Ethernet mode: " + selectedEthernetMode);
    return false;
}

bool NetworkManagerWindow::saveEthernetMode(const std::string& mode) {
    // Validate before the reconcile step: a rejected save must leave every file
    // as it was.
    if (!(mode == "auto" || (mode == "manual" && validateEthernetValues()))) {
        traceErr("Invalid format for IP Address or Subnet Mask");
        return false;
    }
    bool saved = reconcileEthernetFileWithMode() && writeEthernetSettingsToFile(mode);
    if (saved) {
        writeEthernetUpdateSettings();
        saved = unquoteListValues(ethernetPath);
    }
    if (!saved) {
        traceErr("Error: Unable to save the Ethernet settings to " + ethernetPath);
        showErrorDialog(ethernetErrorDialog, "Your Ethernet settings could not be saved",
                        "Unable to write " + ethernetPath);
        return false;
    }
    return true;
}

bool NetworkManagerWindow::saveSelectedWifiMode() {
    if (selectedWifiMode == "disabled") {
        if (!removeWifiSettingsFile()) {
            traceErr("Error: Unable to remove the Wifi settings file " + wifiPath);
            showErrorDialog(wifiErrorDialog, "Your Wifi settings could not be saved",
                            "Unable to remove " + wifiPath);
            return false;
        }
        return true;
    }
    if (selectedWifiMode == "ap" || selectedWifiMode == "infrastructure") {
        return saveWifiMode(selectedWifiMode);
    }
    traceErr("Unexpected Wi-Fi mode: " + selectedWifiMode);
    return false;
}

bool NetworkManagerWindow::saveWifiMode(const std::string& mode) {
    if (!(mode == "infrastructure" || (mode == "ap" && validateWifiValues()))) {
        traceErr("Invalid format for IP Address or Subnet Mask, or invalid wifi mode");
        return false;
    }

    // The fix-up strips quotes only from the list values; an SSID or a password
    // that the engine would quote cannot be stored as typed. The AP password
    // check matters only for a trailing space: validation bars the rest.
    WifiCredentials& credentials = wifiGrid.getWifiCredentials();
    std::vector<std::string> refused;
    if (engineWouldQuote(credentials.getSsid())) {
        refused.push_back("SSID");
    }
    if (engineWouldQuote(credentials.getPassword())) {
        refused.push_back("Password");
    }
    if (!refused.empty()) {
        std::string fields = refused[0];
        for (std::size_t i = 1; i < refused.size(); ++i) {
            fields += ", " + refused[i];
        }
        traceErr("Error: Wifi settings not saved: the " + fields + " " + kCarryRule);
        showErrorDialog(wifiErrorDialog, "You entered invalid Wifi Credentials",
                        "Invalid " + fields + " (" + kCarryRule + ")");
        return false;
    }

    const bool saved =
        reconcileWifiFileWithMode() && writeWifiSettingsToFile(mode) && unquoteListValues(wifiPath);
    if (!saved) {
        traceErr("Error: Unable to save the Wifi settings to " + wifiPath);
        showErrorDialog(wifiErrorDialog, "Your Wifi settings could not be saved",
                        "Unable to write " + wifiPath);
        return false;
    }
    return true;
}

void NetworkManagerWindow::writeEthernetUpdateSettings() {
    char record[64];
    int length =
        std::snprintf(record, sizeof record, "0%X ", static_cast<unsigned>(ethernetUpdateMode));
    for (const std::array<int, 4>* octets :
         {&ethernetIpOctets, &ethernetMaskOctets, &ethernetGatewayOctets}) {
        for (int octet : *octets) {
            length += std::snprintf(record + length, sizeof record - length, "%02X ",
                                    static_cast<unsigned>(octet) & 0xFFu);
        }
    }

    // /tmp is world-writable: never write into a file that another user owns,
    // and never open the path itself (it could be a planted link); the rename
    // replaces a link rather than following it.
    struct stat existing {};
    const bool foreign = ::lstat(kEthernetUpdateSettingsPath, &existing) == 0 &&
                         !S_ISLNK(existing.st_mode) && existing.st_uid != ::geteuid();
    std::string reason;
    // 0644: not secret, and the handler may run as another user.
    if (foreign ||
        !replaceFile(kEthernetUpdateSettingsPath, std::string(record, length), 0644, reason)) {
        traceErr("Error: Unable to create the file.");
        return;
    }
    traceOut(std::string("File created at ") + kEthernetUpdateSettingsPath);
}

bool NetworkManagerWindow::unquoteListValues(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        traceErr("Error: Unable to read " + path + ": " + errorText());
        return false;
    }
    struct stat status {};
    std::string original;
    std::string why;
    if (::fstat(fd, &status) != 0) {
        why = errorText();
    } else if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
    } else if (!readAll(fd, original)) {
        why = errorText();
    }
    if (!why.empty()) {
        ::close(fd);
        traceErr("Error: Unable to read " + path + ": " + why);
        return false;
    }

    static const char* const listKeys[] = {"permissions=", "group=", "pairwise=", "proto="};
    std::string fixed;
    fixed.reserve(original.size() + 1);
    std::string::size_type start = 0;
    while (start < original.size()) {
        std::string::size_type end = original.find('\n', start);
        if (end == std::string::npos) {
            end = original.size();
        }
        std::string line = original.substr(start, end - start);
        for (const char* key : listKeys) {
            if (line.find(key) != std::string::npos) {
                line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
                break;
            }
        }
        fixed += line;
        fixed += '\n';
        start = end + 1;
    }

    pauseFiftyMilliseconds();

    if (fixed == original) {
        // Nothing to strip and already ends in a line feed: make sure what the
        // handler is about to read is on disk, and leave the file as it is.
        ::fsync(fd);
        ::close(fd);
        return true;
    }
    ::close(fd);
    std::string reason;
    if (!replaceFile(path, fixed, status.st_mode & 07777, reason)) {
        traceErr("Error: Unable to rewrite " + path + ": " + reason);
        return false;
    }
    return true;
}
