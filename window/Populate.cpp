// Fills the access-point and static-address fields from the keyfiles, turning
// the stored address1 notation and DNS lists back into form fields.
#include "window/NetworkManagerWindow.h"

#include <cctype>
#include <sstream>
#include <string>

#include "trace/Trace.h"
#include "keyfile/AddressNotation.h"
#include "window/StoredAddress.h"

namespace {

// A stored DNS list may use ';', ',' or blanks between servers; the form
// shows only the first one.
std::string firstDnsServer(std::string list) {
    for (char& c : list) {
        if (c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            c = ' ';
        }
    }
    std::istringstream words(list);
    std::string first;
    words >> first;
    return trim(first);
}

} // namespace

void NetworkManagerWindow::populateWifiSettingsFromFile() {
    const std::string address = readStoredAddress(*connectionSettings, wifiPath).address;
    const std::string band = connectionSettings->readValue("wifi", "band", "", wifiPath);
    const std::string channel = connectionSettings->readValue("wifi", "channel", "0", wifiPath);

    std::string ip;
    std::string mask;
    splitAddress(address, ip, mask);

    APCredentials& ap = wifiGrid.getAPCredentials();
    ap.setIpAddress(ip);
    ap.setSubnetMask(mask);
    // Only a 2.4 GHz profile's channel fits the drop-down; anything else
    // falls back to the automatic choice.
    ap.setChannel(trim(band) == "bg" ? channel : "0");
}

void NetworkManagerWindow::populateEthernetSettingsFromFile() {
    traceOut("populateEthernetSettingsFromFile called with mode: " + selectedEthernetMode);
    traceOut("ETHERNET_STATIC_MODE constant: manual");

    EthernetCredentialsBox& credentials = ethernetGrid.getEthernetCredentialsBox();
    if (selectedEthernetMode == "auto") {
        traceOut("Ethernet mode is dynamic; no manual settings to populate.");
        credentials.setDnsServer("");
        return;
    }
    if (selectedEthernetMode != "manual") {
        traceErr("Error: Ethernet mode not set. Cannot populate settings.");
        return;
    }

    traceOut("Ethernet mode matches static.");
    const StoredAddress stored = readStoredAddress(*connectionSettings, ethernetPath);
    const std::string& address = stored.address;
    const std::string dns =
        firstDnsServer(connectionSettings->readValue("ipv4", "dns", "", ethernetPath));
    if (address.empty()) {
        traceErr("Error: No Ethernet address information found in the configuration file.");
        return;
    }
    traceOut("Read fullEthernetAddress: " + address);

    std::string ip;
    std::string mask;
    std::string gateway;
    splitEthernetAddress(address, ip, mask, gateway);
    // NetworkManager applies a separate gateway key over the address's own.
    if (!ip.empty() && !stored.gateway.empty()) {
        gateway = stored.gateway;
    }

    credentials.setIpAddress(ip);
    credentials.setSubnetMask(mask);
    credentials.setGateway(gateway);
    credentials.setDnsServer(dns);
    traceOut("Populated Ethernet settings successfully.");
}
