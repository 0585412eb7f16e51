// "Save And Exit": saves the tab that is showing, writes the numeric record of
// the Ethernet settings, strips the engine's quotes from list values, and hands
// the saved connection to the permissions handler.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/DurableFile.h"
#include "connection/KeyfileValue.h"
#include "connection/Trace.h"
#include "window/NetworkManagerWindow.h"

namespace {

using durable::baseNameOf;
using durable::directoryOf;
using durable::errorText;
using durable::readAll;
using durable::replaceFile;
using durable::syncDirectory;
using durable::writeAll;

// Read by the permissions handler after "finalize_ethernet".
const char* const kEthernetUpdateSettingsPath = "/tmp/ethernetUpdateSettings";

void pauseFiftyMilliseconds() {
    timespec request{0, 50000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) {
        request = remaining;
    }
}

// Keeps aside the keyfiles a save may replace, so that a save that fails
// part-way (the writers change one key at a time) leaves them byte for byte as
// they were. Putting them back needs only rename and unlink, which need no
// free space; keeping them aside is the only step that does, and it comes
// before anything is changed.
class SaveGuard {
public:
    SaveGuard() = default;
    SaveGuard(const SaveGuard&) = delete;
    SaveGuard& operator=(const SaveGuard&) = delete;
    ~SaveGuard() { release(); }

    // False, with the reason, when path holds something other than a keyfile
    // or cannot be kept aside; nothing has been changed then.
    bool keep(const std::string& path, std::string& reason) {
        if (path.empty()) {
            return true;
        }
        for (const Kept& k : kept) {
            if (k.path == path) {
                return true;
            }
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                reason = errorText();
                return false;
            }
            kept.push_back({path, ""});
            return true;
        }
        if (S_ISLNK(status.st_mode)) {
            // The engine writes through a link to its target; the template
            // replaces the link itself. Keep both.
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            char* resolved = ::realpath(path.c_str(), nullptr);
            std::string resolvedPath = resolved != nullptr ? resolved : "";
            std::free(resolved);
            if (n < 0 || resolvedPath.empty()) {
                reason = errorText();
                return false;
            }
            std::string copy;
            if (!holdingDirectory(path, copy, reason)) {
                return false;
            }
            copy += "/" + baseNameOf(path) + ".link";
            ::unlink(copy.c_str());
            if (::symlink(std::string(target, static_cast<std::size_t>(n)).c_str(), copy.c_str()) !=
                0) {
                reason = errorText();
                ::rmdir(directoryOf(copy).c_str());
                return false;
            }
            kept.push_back({path, copy});
            return keep(resolvedPath, reason);
        }
        if (!S_ISREG(status.st_mode)) {
            reason = "not a regular file";
            return false;
        }
        std::string copy;
        if (!copyAside(path, status, copy, reason)) {
            return false;
        }
        kept.push_back({path, copy});
        return true;
    }

    // Puts every kept file back and removes what the save created.
    void restore() {
        for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
            if (k->copy.empty()) {
                ::unlink(k->path.c_str());
            } else if (::rename(k->copy.c_str(), k->path.c_str()) == 0) {
                syncDirectory(directoryOf(k->path));
            }
        }
        forget();
    }

    // The save went through: drop the copies.
    void release() {
        for (const Kept& k : kept) {
            if (!k.copy.empty()) {
                ::unlink(k.copy.c_str());
            }
        }
        forget();
    }

private:
    struct Kept {
        std::string path;
        std::string copy; // empty: path did not exist
    };

    // The copies wait in a subdirectory of the keyfile's directory: the same
    // filesystem, so rename can put them back, but out of the listing that
    // picks the keyfiles, should a crash leave one behind.
    static bool holdingDirectory(const std::string& path, std::string& directory,
                                 std::string& reason) {
        directory = directoryOf(path) + "/.orvik-save";
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = errorText();
            return false;
        }
        struct stat status {};
        if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid()) {
            reason = directory + " is not a directory of ours";
            return false;
        }
        return true;
    }

    void forget() {
        for (const Kept& k : kept) {
            if (!k.copy.empty()) {
                ::rmdir(directoryOf(k.copy).c_str()); // fails while another copy is in it
            }
        }
        kept.clear();
    }

    static bool copyAside(const std::string& path, const struct stat& status, std::string& copy,
                          std::string& reason) {
        std::string bytes;
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const bool read = in >= 0 && readAll(in, bytes);
        if (in >= 0) {
            ::close(in);
        }
        if (!read) {
            reason = errorText();
            return false;
        }
        if (!holdingDirectory(path, copy, reason)) {
            return false;
        }
        copy += "/" + baseNameOf(path) + ".XXXXXX";
        const int out = mkostemp(copy.data(), O_NOFOLLOW | O_CLOEXEC);
        if (out < 0) {
            reason = errorText();
            ::rmdir(directoryOf(copy).c_str());
            return false;
        }
        // Put back by rename, so the copy carries the original's owner and mode.
        (void)::fchown(out, status.st_uid, status.st_gid);
        const timespec times[2] = {status.st_atim, status.st_mtim};
        bool ok = ::fchmod(out, status.st_mode & 07777) == 0 && writeAll(out, bytes) &&
                  ::futimens(out, times) == 0 && ::fsync(out) == 0;
        if (!ok) {
            reason = errorText();
        }
        if (::close(out) != 0 && ok) {
            ok = false;
            reason = errorText();
        }
        if (!ok) {
            ::unlink(copy.c_str());
            ::rmdir(directoryOf(copy).c_str());
        }
        return ok;
    }

    std::vector<Kept> kept;
};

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
    const std::string keptPath = ethernetPath;
    SaveGuard guard;
    std::string reason;
    bool saved =
        guard.keep(ethernetPath, reason) &&
        guard.keep(connectionSettings->getDirectoryPath() + "/ethernet.nmconnection", reason);
    if (!saved) {
        traceErr("Error: Unable to save the Ethernet settings to " + ethernetPath + ": " + reason);
    } else {
        saved = reconcileEthernetFileWithMode() && writeEthernetSettingsToFile(mode) &&
                unquoteListValues(ethernetPath);
        if (!saved) {
            traceErr("Error: Unable to save the Ethernet settings to " + ethernetPath);
            guard.restore();
            ethernetPath = keptPath;
        }
    }
    if (!saved) {
        showErrorDialog(ethernetErrorDialog, "Your Ethernet settings could not be saved",
                        "Unable to write " + ethernetPath);
        return false;
    }
    // The record describes a saved keyfile only, so it comes last; the
    // handler reads neither before the finalize action.
    writeEthernetUpdateSettings();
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

    // What the operator typed must make a profile NetworkManager loads and
    // WPA can use; a value left as stored is written back as it was, unjudged.
    WifiCredentials& credentials = wifiGrid.getWifiCredentials();
    std::vector<std::pair<std::string, std::string>> refused;
    if (!credentials.ssidUntouched()) {
        const std::string problem = keyfilevalue::ssidProblem(credentials.getSsid());
        if (!problem.empty()) {
            refused.emplace_back("SSID", problem);
        }
    }
    if (!credentials.passwordUntouched()) {
        const std::string problem = keyfilevalue::passwordProblem(credentials.getPassword());
        if (!problem.empty()) {
            refused.emplace_back("Password", problem);
        }
    }
    if (!refused.empty()) {
        std::string traced;
        std::string shown;
        for (const auto& [field, problem] : refused) {
            traced += (traced.empty() ? "the " : "; the ") + field + " " + problem;
            shown += (shown.empty() ? "" : ", ") + field + " (" + problem + ")";
        }
        traceErr("Error: Wifi settings not saved: " + traced);
        showErrorDialog(wifiErrorDialog, "You entered invalid Wifi Credentials",
                        "Invalid " + shown);
        return false;
    }

    const std::string keptPath = wifiPath;
    SaveGuard guard;
    std::string reason;
    bool saved = guard.keep(wifiPath, reason) &&
                 guard.keep(connectionSettings->getDirectoryPath() + "/wlan0.nmconnection", reason);
    if (!saved) {
        traceErr("Error: Unable to save the Wifi settings to " + wifiPath + ": " + reason);
    } else {
        saved = reconcileWifiFileWithMode() && writeWifiSettingsToFile(mode) &&
                unquoteListValues(wifiPath);
        if (!saved) {
            traceErr("Error: Unable to save the Wifi settings to " + wifiPath);
            guard.restore();
            wifiPath = keptPath;
        }
    }
    if (!saved) {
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
