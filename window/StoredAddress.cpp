#include "window/StoredAddress.h"

#include "connection/ConnectionSettings.h"
#include "connection/KeyfileValue.h"
#include "window/AddressNotation.h"

StoredAddress readStoredAddress(ConnectionSettings& settings, const std::string& path) {
    // No value can hold a line feed: this default means "no such key".
    const std::string missing = "\n";
    StoredAddress stored;
    std::string address = settings.readRawValue("ipv4", "address1", missing, path);
    if (address == missing) {
        address = settings.readRawValue("ipv4", "addresses1", missing, path);
        if (address != missing) {
            stored.key = "addresses1";
        }
    }
    if (address != missing) {
        keyfilevalue::decodeString(address, stored.address);
        stored.address = trim(stored.address);
    }
    const std::string gateway = settings.readRawValue("ipv4", "gateway", missing, path);
    if (gateway != missing) {
        stored.hasGatewayKey = true;
        keyfilevalue::decodeString(gateway, stored.gateway);
        stored.gateway = trim(stored.gateway);
    }
    return stored;
}
