// The Wi-Fi security a profile holds, as NetworkManager reads it, and how
// much of it the form may change. Only a key NetworkManager takes as a
// password (WPA-PSK, SAE) is edited, and an open network may be given one;
// every other scheme (802.1X, WEP, OWE, any other key management) is shown
// as such and never written over. No toolkit.
#ifndef ORVIK_CONNECTION_WIFISECURITY_H
#define ORVIK_CONNECTION_WIFISECURITY_H

#include <string>

class ConnectionSettings;

namespace wifisecurity {

enum class Scheme {
    Open,  // no key management and no key
    Psk,   // key-mgmt=wpa-psk, or a psk= alone
    Sae,   // key-mgmt=sae
    Other, // anything the form cannot edit
};

struct Security {
    Scheme scheme = Scheme::Open;
    // What the operator is told it is ("WPA Enterprise (802.1X)").
    std::string name;
    // psk-flags is set to something but 0: the key is kept outside the file
    // (an agent, or asked every time), and NetworkManager ignores a psk=.
    bool keyKeptElsewhere = false;
    // A psk= without key-mgmt, which NetworkManager refuses until one is
    // written: taken for WPA-PSK, and a save writes the key management.
    bool keyManagementMissing = false;

    bool editable() const { return scheme != Scheme::Other; }
    bool keyProtected() const { return scheme == Scheme::Psk || scheme == Scheme::Sae; }
};

// The security of the Wi-Fi profile at path (read where NetworkManager reads
// each key); an open network for a missing file.
Security read(ConnectionSettings& settings, const std::string& path);

} // namespace wifisecurity

#endif
