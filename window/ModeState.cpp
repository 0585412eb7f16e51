// The selected modes and how they meet the keyfiles: the Ethernet mode taken
// from its keyfile at start-up, a keyfile restarted from its template when the
// operator chose another mode, and the Wi-Fi keyfile removed when disabled.
#include "window/NetworkManagerWindow.h"

#include <string>

#include "trace/Trace.h"
#include "keyfile/AddressNotation.h"

namespace {
const std::string kStaticMode = "manual";
const std::string kDynamicMode = "auto";
} // namespace

void NetworkManagerWindow::setSelectedEthernetMode() {
    EthernetIPModeBox& modes = ethernetGrid.getEthernetIPModeBox();
    if (ethernetPath.empty()) {
        traceErr("No ethernet connection file found; defaulting mode to dynamic (auto).");
        selectedEthernetMode = kDynamicMode;
        modes.selectDynamicMode();
        return;
    }

    selectedEthernetMode = trim(connectionSettings->readValue("ipv4", "method", "", ethernetPath));
    traceOut("setSelectedEthernetMode called. Retrieved mode: " + selectedEthernetMode);
    traceOut("ETHERNET_STATIC_MODE constant: " + kStaticMode);

    if (selectedEthernetMode == kStaticMode) {
        traceOut("Ethernet mode set to static (manual).");
        modes.selectStaticMode();
    } else if (selectedEthernetMode == kDynamicMode) {
        traceOut("Ethernet mode set to dynamic (auto).");
        modes.selectDynamicMode();
    } else {
        traceErr("Unrecognized Ethernet mode '" + selectedEthernetMode +
                 "'; defaulting to dynamic (auto).");
        selectedEthernetMode = kDynamicMode;
        modes.selectDynamicMode();
    }
}

namespace {

// Starts a fresh profile from the template when the stored mode differs from
// the selected one. During a save both the template and the removal of the
// old profile take effect only with the commit, new profile first.
template <typename Create, typename NewPath>
bool reconcile(ConnectionSettings& settings, std::string& path, const std::string& existing,
               const std::string& selected, const std::string& label, Create create,
               NewPath newPath) {
    traceOut(label + existing + " selected mode: " + selected);
    if (existing == selected) {
        return true;
    }
    if (!create()) {
        return false;
    }
    const std::string created = newPath();
    if (path != created && !settings.removeConnectionFile(path)) {
        return false;
    }
    path = created;
    return true;
}

} // namespace

bool NetworkManagerWindow::reconcileEthernetFileWithMode() {
    const std::string existing = connectionSettings->readValue("ipv4", "method", "", ethernetPath);
    return reconcile(
        *connectionSettings, ethernetPath, existing, selectedEthernetMode, "existing ethernet mode: ",
        [this] { return connectionSettings->createDefaultEthernetConnection(); },
        [this] { return connectionSettings->getEthernetPath(); });
}

bool NetworkManagerWindow::reconcileWifiFileWithMode() {
    // A profile without a mode is a client and is edited in place as one.
    const std::string existing = connectionSettings->readWifiMode(wifiPath);
    return reconcile(
        *connectionSettings, wifiPath, existing, selectedWifiMode, "existing wifi mode: ",
        [this] { return connectionSettings->createDefaultWifiConnection(); },
        [this] { return connectionSettings->getWifiPath(); });
}

bool NetworkManagerWindow::removeWifiSettingsFile() {
    traceOut("Removing existing Wi-Fi settings file at " + wifiPath);
    // The entries go back to the stored values while the file still exists.
    resetWifiCredentials();
    // A profile that is still there must not be reported as disabled; one that
    // is already gone is.
    if (!connectionSettings->removeConnectionFile(wifiPath)) {
        return false;
    }
    // ConnectionSettings keeps its record of the deleted path.
    wifiPath.clear();
    return true;
}

void NetworkManagerWindow::resetWifiCredentials() {
    traceOut("Resetting Wifi Credentials");
    WifiCredentials& credentials = wifiGrid.getWifiCredentials();
    credentials.resetSsid("");
    credentials.resetPassword("");
}
