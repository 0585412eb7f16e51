// The two keyfile writers. The engine replaces a key where it stands and
// appends a missing one at the end of its section, so the order of the writes
// below decides the layout of a file started from a template.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/Trace.h"
#include "connection/WifiSecurity.h"
#include "keyfile/AddressNotation.h"
#include "window/NetworkManagerWindow.h"
#include "window/StoredAddress.h"

namespace {

struct KeyValue {
    const char* section;
    const char* key;
    std::string value;
    // Already in the keyfile's encoding (the SSID and the password).
    bool encoded = false;
};

// Stops at the first key that cannot be written: a keyfile that is only half
// updated must not be reported as saved.
bool writeKeys(ConnectionSettings& settings, const std::vector<KeyValue>& keys,
               const std::string& path) {
    for (const KeyValue& entry : keys) {
        const bool written =
            entry.encoded ? settings.writeEncodedValue(entry.section, entry.key, entry.value, path)
                          : settings.writeValue(entry.section, entry.key, entry.value, path);
        if (!written) {
            return false;
        }
    }
    return true;
}

// The address goes where NetworkManager reads it (a profile that holds only
// the older addresses1 keeps that key, or the daemon would add the new
// address to the stale one), and a separate gateway key, which NetworkManager
// applies over the address's gateway part, is given the same gateway.
void placeAddress(ConnectionSettings& settings, const std::string& path,
                  std::vector<KeyValue>& keys, const std::string& address) {
    const StoredAddress stored = readStoredAddress(settings, path);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (std::string(keys[i].section) == "ipv4" && std::string(keys[i].key) == "address1") {
            keys[i].key = stored.key;
            if (stored.hasGatewayKey) {
                const std::string::size_type comma = address.find(',');
                const std::string gateway =
                    comma == std::string::npos ? "" : address.substr(comma + 1);
                keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            {"ipv4", "gateway", gateway});
            }
            return;
        }
    }
}

// The security keys a Wi-Fi save writes, read from the profile it writes
// (after a mode change, the fresh one from the template). Only the key is
// edited: the key management and every other setting stay as stored, so
// SAE stays SAE. A profile with no key management yet is protected by
// WPA-PSK once it gets a key, and stays open without one.
std::vector<KeyValue> securityKeys(const wifisecurity::Security& security,
                                   const std::string& password, bool typed, bool accessPoint) {
    if (password.empty() || !security.editable()) {
        return {};
    }
    if (security.scheme == wifisecurity::Scheme::Open || security.keyManagementMissing) {
        if (accessPoint) {
            return {{"wifi-security", "group", "ccmp;"},
                    {"wifi-security", "key-mgmt", "wpa-psk"},
                    {"wifi-security", "pairwise", "ccmp;"},
                    {"wifi-security", "proto", "rsn;"},
                    {"wifi-security", "psk", password, true}};
        }
        return {{"wifi-security", "auth-alg", "open"},
                {"wifi-security", "key-mgmt", "wpa-psk"},
                {"wifi-security", "psk", password, true}};
    }
    std::vector<KeyValue> keys;
    if (typed && security.keyKeptElsewhere) {
        // NetworkManager ignores a psk= while the flags keep the key elsewhere.
        keys.push_back({"wifi-security", "psk-flags", "0"});
    }
    keys.push_back({"wifi-security", "psk", password, true});
    return keys;
}

} // namespace

void NetworkManagerWindow::createEthernetAddress() {
    EthernetCredentialsBox& form = ethernetGrid.getEthernetCredentialsBox();
    ethernetSubnetMask = form.getSubnetMask();
    ethernetIpAddress = form.getIpAddress();
    ethernetGateway = form.getGateway();

    auto fail = [this](const char* message) {
        traceErr(message);
        ethernetAddress.clear();
        ethernetIpOctets.fill(0);
        ethernetMaskOctets.fill(0);
        ethernetGatewayOctets.fill(0);
    };

    const int prefix = subnetMaskToCidrPrefix(ethernetSubnetMask);
    if (prefix == -1) {
        fail("Unable to create ethernet address: invalid subnet mask");
        return;
    }
    std::array<std::uint8_t, 4> ip{};
    std::array<std::uint8_t, 4> mask{};
    std::array<std::uint8_t, 4> gateway{};
    if (!parseIpv4Octets(ethernetIpAddress, ip) || !parseIpv4Octets(ethernetSubnetMask, mask) ||
        !parseIpv4Octets(ethernetGateway, gateway)) {
        fail("Unable to create ethernet address: invalid IP, subnet, or gateway format");
        return;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        ethernetIpOctets[i] = ip[i];
        ethernetMaskOctets[i] = mask[i];
        ethernetGatewayOctets[i] = gateway[i];
    }
    // From the octets, not as typed: validation lets blanks and leading zeros
    // through, and NetworkManager rejects an address1 that holds them.
    ethernetAddress =
        formatIpv4Octets(ip) + "/" + std::to_string(prefix) + "," + formatIpv4Octets(gateway);
}

bool NetworkManagerWindow::writeEthernetSettingsToFile(const std::string& mode) {
    if (mode == "manual") {
        const std::string dns =
            canonicalIpv4(trim(ethernetGrid.getEthernetCredentialsBox().getDnsServer()));
        createEthernetAddress();
        ethernetUpdateMode = 0;
        std::vector<KeyValue> keys = {
            {"connection", "id", "ethernet"},
            {"connection", "type", "ethernet"},
            {"connection", "autoconnect-priority", "-999"},
            {"connection", "autoconnect", "true"},
            {"connection", "interface-name", "eth0"},
            {"ipv4", "method", "manual"},
            {"ipv4", "address1", ethernetAddress},
            {"ipv4", "dns", dns},
            {"ipv6", "addr-gen-mode", "stable-privacy"},
            {"ipv6", "method", "auto"},
        };
        placeAddress(*connectionSettings, ethernetPath, keys, ethernetAddress);
        return writeKeys(*connectionSettings, keys, ethernetPath);
    }
    if (mode == "auto") {
        ethernetUpdateMode = 1;
        ethernetIpOctets.fill(0);
        ethernetMaskOctets.fill(0);
        ethernetGatewayOctets.fill(0);
        return writeKeys(*connectionSettings,
                         {
                             {"connection", "id", "ethernet"},
                             {"connection", "type", "ethernet"},
                             {"connection", "autoconnect-priority", "-999"},
                             {"connection", "autoconnect", "true"},
                             {"connection", "interface-name", "eth0"},
                             {"ipv4", "method", "auto"},
                             {"ipv6", "addr-gen-mode", "stable-privacy"},
                             {"ipv6", "method", "auto"},
                         },
                         ethernetPath);
    }
    // Nothing written, so nothing saved.
    return false;
}

Glib::ustring NetworkManagerWindow::getWifiDeviceName() {
    const Glib::ustring name = wifiGrid.getDeviceBox().getDeviceEntry().get_text();
    traceOut("Wifi Device name: " + name.raw());
    return name;
}

void NetworkManagerWindow::createAPAddress() {
    const std::string ip = trim(apIpAddress);
    const int prefix = subnetMaskToCidrPrefix(apSubnetMask);
    if (prefix == -1 || !validateIpAddress(ip)) {
        apAddress.clear();
        traceErr("Unable to create AP address: invalid IP or subnet mask");
        return;
    }
    // The access point is the gateway of its own network, at .1. Canonical
    // form, as for the Ethernet address.
    const std::string address = canonicalIpv4(ip);
    const std::string gateway = address.substr(0, address.rfind('.') + 1) + "1";
    apAddress = address + "/" + std::to_string(prefix) + "," + gateway;
}

bool NetworkManagerWindow::writeWifiSettingsToFile(const std::string& mode) {
    const std::string name = getWifiDeviceName();
    WifiCredentials& credentials = wifiGrid.getWifiCredentials();
    const std::string ssid = credentials.ssidForFile();
    const std::string password = credentials.passwordForFile();
    const bool typed = !credentials.passwordUntouched();
    const wifisecurity::Security security = wifisecurity::read(*connectionSettings, wifiPath);
    // Between the [wifi] and the [ipv4] keys, where a template gets them.
    auto withSecurity = [&](std::vector<KeyValue> keys, bool accessPoint) {
        const std::vector<KeyValue> add = securityKeys(security, password, typed, accessPoint);
        auto at = keys.begin();
        while (at != keys.end() && std::string(at->section) != "ipv4") {
            ++at;
        }
        keys.insert(at, add.begin(), add.end());
        return keys;
    };

    if (mode == "ap") {
        const std::string channel = wifiGrid.getAPCredentials().getChannel();
        createAPAddress();
        std::vector<KeyValue> keys = {
            {"connection", "id", "Hotspot"},
            {"connection", "type", "wifi"},
            {"connection", "autoconnect", "true"},
            {"connection", "interface-name", name},
            {"wifi", "mode", mode},
            {"wifi", "ssid", ssid, true},
            {"wifi", "band", "bg"},
            {"wifi", "channel", channel},
            {"ipv4", "method", "shared"},
            {"ipv4", "address1", apAddress},
            {"ipv6", "addr-gen-mode", "stable-privacy"},
            {"ipv6", "method", "ignore"},
        };
        keys = withSecurity(keys, true);
        placeAddress(*connectionSettings, wifiPath, keys, apAddress);
        return writeKeys(*connectionSettings, keys, wifiPath);
    }
    if (mode == "infrastructure") {
        return writeKeys(*connectionSettings,
                         withSecurity(
                             {
                                 {"connection", "id", "Orvik"},
                                 {"connection", "type", "wifi"},
                                 {"connection", "autoconnect", "true"},
                                 {"connection", "interface-name", name},
                                 {"connection", "permissions", "user:orvik:;"},
                                 {"wifi", "mode", mode},
                                 {"wifi", "ssid", ssid, true},
                                 {"ipv4", "method", "auto"},
                                 {"ipv6", "addr-gen-mode", "stable-privacy"},
                                 {"ipv6", "method", "auto"},
                             },
                             false),
                         wifiPath);
    }
    return false;
}

// The address-notation members forward to the free functions, which stay
// toolkit-free so that they can be tested on their own.
int NetworkManagerWindow::subnetMaskToCidrPrefix(const std::string& mask) const {
    return notation::subnetMaskToCidrPrefix(mask);
}

bool NetworkManagerWindow::validateIpAddress(const std::string& ip) const {
    return notation::validateIpAddress(ip);
}

std::string NetworkManagerWindow::cidrPrefixToSubnetMask(unsigned int prefix) const {
    return notation::cidrPrefixToSubnetMask(prefix);
}

void NetworkManagerWindow::splitAddress(const std::string& address, std::string& ip,
                                        std::string& mask) const {
    notation::splitAddress(address, ip, mask);
}

void NetworkManagerWindow::splitEthernetAddress(const std::string& address, std::string& ip,
                                                std::string& mask, std::string& gateway) const {
    notation::splitEthernetAddress(address, ip, mask, gateway);
}
