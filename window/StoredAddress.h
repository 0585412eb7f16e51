// Where a profile keeps its IPv4 address and gateway. NetworkManager also
// reads the older key addresses1 as the first address, and a separate
// gateway key that wins over the address's own gateway part; populating and
// the writers must see the same key the daemon does.
#ifndef ORVIK_WINDOW_STOREDADDRESS_H
#define ORVIK_WINDOW_STOREDADDRESS_H

#include <string>

class ConnectionSettings;

struct StoredAddress {
    // "address1", or "addresses1" when only that key holds the address.
    const char* key = "address1";
    std::string address;
    // Whether [ipv4] has a gateway key, and its value (trimmed).
    bool hasGatewayKey = false;
    std::string gateway;
};

StoredAddress readStoredAddress(ConnectionSettings& settings, const std::string& path);

#endif
