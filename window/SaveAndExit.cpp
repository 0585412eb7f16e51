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
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/SaveRecords.h"
#include "connection/Trace.h"
#include "window/NetworkManagerWindow.h"

namespace {

const char* const kCarryRule =
    "must not contain ; # \" \\ or control characters, nor begin or end with a space";

// Whether a keyfile can carry the value to NetworkManager as typed. The engine
// writes ; # " and a trailing space in double quotes, which NetworkManager
// keeps as part of the value; readers drop leading blanks; NetworkManager
// reads a backslash as the start of an escape; control characters break or
// rewrite the line.
bool carriedUnchanged(const std::string& value) {
    if (value.find_first_of(";#\"\\") != std::string::npos) {
        return false;
    }
    for (unsigned char c : value) {
        if (c < 32 || c == 127) {
            return false;
        }
    }
    return value.empty() || (value.front() != ' ' && value.back() != ' ');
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
    // Every change of the save goes to working copies first; the commit puts
    // the keyfile in place in one step. The record comes before the commit:
    // a save whose record cannot be written is not saved, and the handler
    // reads the record only after the finalize action.
    const std::string keptPath = ethernetPath;
    connectionSettings->beginSave();
    const bool saved = reconcileEthernetFileWithMode() && writeEthernetSettingsToFile(mode) &&
                       writeEthernetUpdateSettings() && unquoteListValues(ethernetPath) &&
                       connectionSettings->commitSave();
    if (!saved) {
        connectionSettings->abandonSave();
        ethernetPath = keptPath;
        traceErr("Error: Unable to save the Ethernet settings to " + ethernetPath);
        showErrorDialog(ethernetErrorDialog, "Your Ethernet settings could not be saved",
                        "Unable to write " + ethernetPath);
        return false;
    }
    return true;
}

bool NetworkManagerWindow::saveSelectedWifiMode() {
    if (selectedWifiMode == "disabled") {
        const std::string keptPath = wifiPath;
        connectionSettings->beginSave();
        if (!removeWifiSettingsFile() || !connectionSettings->commitSave()) {
            connectionSettings->abandonSave();
            wifiPath = keptPath;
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
    // that the file cannot carry would reach NetworkManager changed. For the
    // access-point password this adds only the blanks at either end to what
    // validation already bars.
    WifiCredentials& credentials = wifiGrid.getWifiCredentials();
    std::vector<std::string> refused;
    if (!carriedUnchanged(credentials.getSsid())) {
        refused.push_back("SSID");
    }
    if (!carriedUnchanged(credentials.getPassword())) {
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

    const std::string keptPath = wifiPath;
    connectionSettings->beginSave();
    const bool saved = reconcileWifiFileWithMode() && writeWifiSettingsToFile(mode) &&
                       unquoteListValues(wifiPath) && connectionSettings->commitSave();
    if (!saved) {
        connectionSettings->abandonSave();
        wifiPath = keptPath;
        traceErr("Error: Unable to save the Wifi settings to " + wifiPath);
        showErrorDialog(wifiErrorDialog, "Your Wifi settings could not be saved",
                        "Unable to write " + wifiPath);
        return false;
    }
    return true;
}

bool NetworkManagerWindow::writeEthernetUpdateSettings() {
    std::string reason;
    if (!writeEthernetUpdateRecord(kEthernetUpdateSettingsPath,
                                   formatEthernetUpdateRecord(ethernetUpdateMode, ethernetIpOctets,
                                                              ethernetMaskOctets,
                                                              ethernetGatewayOctets),
                                   reason)) {
        traceErr("Error: Unable to create the file.");
        traceErr("Error: " + reason);
        return false;
    }
    traceOut(std::string("File created at ") + kEthernetUpdateSettingsPath);
    return true;
}

bool NetworkManagerWindow::unquoteListValues(const std::string& path) {
    return connectionSettings->unquoteListValues(path);
}
