/*
 * Looks up a profile's address under address1, then addresses1, and returns it decoded and trimmed
 * with any separate gateway.
 */
#include "window/StoredAddress.h"

#include "connection/ConnectionSettings.h"
#include "keyfile/KeyfileValue.h"
#include "keyfile/AddressNotation.h"

StoredAddress readStoredAddress(ConnectionSettings& settings, const std::string& path) {
    StoredAddress stored;
    std::optional<std::string> address = settings.readRawValue("ipv4", "address1", path);
    // An address1 that is present but blank still counts, so addresses1 is not tried.
    if (!address) {
        address = settings.readRawValue("ipv4", "addresses1", path);
        if (address) {
            stored.key = "addresses1";
        }
    }
    if (address) {
        keyfilevalue::decodeString(*address, stored.address);
        stored.address = trim(stored.address);
    }
    if (const std::optional<std::string> gateway = settings.readRawValue("ipv4", "gateway", path)) {
        // Set even for a blank value, so placeAddress still rewrites the key.
        stored.hasGatewayKey = true;
        keyfilevalue::decodeString(*gateway, stored.gateway);
        stored.gateway = trim(stored.gateway);
    }
    return stored;
}
