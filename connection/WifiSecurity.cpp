/*
 * Classifies the security of a Wi-Fi profile from the key-mgmt, psk-flags and psk keys of its
 * wifi-security section. read() fetches them through ConnectionSettings, keeps a missing key apart
 * from an empty one, and fills a Security with the scheme, a display name and two flags. It
 * changes nothing in the profile.
 */
#include "connection/WifiSecurity.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "connection/ConnectionSettings.h"
#include "keyfile/KeyfileValue.h"

namespace wifisecurity {

namespace {

// A key's value as NetworkManager reads it; none when the key is missing.
std::optional<std::string> valueOf(ConnectionSettings& settings, const std::string& path,
                                   const char* key) {
    const std::optional<std::string> raw = settings.readRawValue("wifi-security", key, path);
    if (!raw) {
        return std::nullopt;
    }
    std::string value;
    keyfilevalue::decodeString(*raw, value);
    return value;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// NetworkManager reads the flags as a number; anything else counts as 0.
bool nonZeroNumber(const std::string& text) {
    // strtoll reports no error for empty text on every system, so it is settled here.
    if (text.empty()) {
        return false;
    }
    // strtoll leaves errno alone on success, so an old error must be cleared first. The whole text
    // has to be used up: "1" counts, while "0", "1x" and a number out of range do not.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0' && n != 0;
}

} // namespace

// An empty path is reported as open, with the default scheme.
Security read(ConnectionSettings& settings, const std::string& path) {
    Security security;
    if (path.empty()) {
        security.name = "open";
        return security;
    }
    const std::optional<std::string> keyMgmt = valueOf(settings, path, "key-mgmt");
    security.keyKeptElsewhere = nonZeroNumber(valueOf(settings, path, "psk-flags").value_or(""));
    // NetworkManager takes the word in any case.
    const std::string word = lowerAscii(keyMgmt.value_or(""));
    // Tests whether psk is present, not what it holds. A profile with psk but no key-mgmt falls to
    // the next branch, which must come before the others so that keyMgmt has a value when the last
    // one dereferences it.
    if (!keyMgmt && !settings.readRawValue("wifi-security", "psk", path)) {
        security.scheme = Scheme::Open;
        security.name = "open";
    } else if (!keyMgmt || word == "wpa-psk") {
        security.keyManagementMissing = !keyMgmt;
        security.scheme = Scheme::Psk;
        security.name = "WPA-PSK";
    } else if (word == "sae") {
        security.scheme = Scheme::Sae;
        security.name = "WPA3-Personal (SAE)";
    } else {
        security.scheme = Scheme::Other;
        if (word == "wpa-eap") {
            security.name = "WPA Enterprise (802.1X)";
        } else if (word == "wpa-eap-suite-b-192") {
            security.name = "WPA3 Enterprise 192-bit (802.1X)";
        } else if (word == "ieee8021x") {
            security.name = "dynamic WEP (802.1X)";
        } else if (word == "none") {
            security.name = "WEP";
        } else if (word == "owe") {
            security.name = "Enhanced Open (OWE)";
        } else {
            // The word comes from the file, so it is shown in its own spelling only when it is
            // showable and at most 40 bytes long.
            security.name = keyfilevalue::isShowableText(*keyMgmt) && keyMgmt->size() <= 40
                                ? "key management \"" + *keyMgmt + "\""
                                : std::string("a key management that cannot be shown");
        }
    }
    return security;
}

} // namespace wifisecurity
