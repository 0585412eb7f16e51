/*
 * Edits the name and password of one Wi-Fi network while remembering what the keyfile held.
 * Loading fills an entry and, beside it, a record of the raw line value and the text shown; saving
 * compares the entry with that record and hands back either the raw value or a fresh encoding. The
 * security read along with the password, together with the mode passed to followMode, decides
 * whether the password can be edited at all.
 */
#include "panels/WifiCredentials.h"

#include "connection/ConnectionSettings.h"
#include "keyfile/KeyfileValue.h"
#include "panels/PanelLayout.h"

// Members are initialised in the order the header declares them, so settings, wifiPath and
// storedMode must stay in that order there: each is computed from the one before.
WifiCredentials::WifiCredentials()
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), settings(&ConnectionSettings::getInstance()),
      credentialsGrid(), ssidLabel("SSID"), passwordLabel("Password"), ssidEntry(), passwordEntry(),
      showPasswordButton("Show Password"), securityLabel(), wifiPath(settings->getWifiPath()),
      storedMode(settings->readWifiMode(wifiPath)) {
    set_visible(true);
    append(credentialsGrid);

    ssidLabel.set_margin(5);
    passwordLabel.set_margin(5);

    populateFromFile();

    // A network name is no word: nothing to correct or complete.
    ssidEntry.set_input_hints(Gtk::InputHints::NO_SPELLCHECK);
    // The purpose stays while "Show Password" shows the text.
    passwordEntry.set_input_purpose(Gtk::InputPurpose::PASSWORD);
    // The character first: hiding the text with none chosen yet makes the
    // toolkit search the fonts for one.
    passwordEntry.set_invisible_char(0x2A);
    passwordEntry.set_visibility(false);

    credentialsGrid.attach(ssidLabel, 0, 0, 1, 1);
    credentialsGrid.attach(ssidEntry, 1, 0, 1, 1);
    credentialsGrid.attach(passwordLabel, 2, 0, 1, 1);
    credentialsGrid.attach(passwordEntry, 3, 0, 1, 1);
    credentialsGrid.attach(showPasswordButton, 4, 0, 1, 1);
    // Shown only for a security the form cannot edit.
    securityLabel.set_margin(5);
    securityLabel.set_halign(Gtk::Align::START);
    securityLabel.set_wrap(true);
    credentialsGrid.attach(securityLabel, 0, 1, 5, 1);

    ssidLabel.set_visible(true);
    passwordLabel.set_visible(true);
    ssidEntry.set_visible(true);
    passwordEntry.set_visible(true);
    showPasswordButton.set_visible(true);
    panellayout::labelBy(ssidEntry, ssidLabel);
    panellayout::labelBy(passwordEntry, passwordLabel);

    showPasswordButton.signal_toggled().connect(
        sigc::mem_fun(*this, &WifiCredentials::onShowPasswordToggled));
}

Glib::ustring WifiCredentials::getSsid() {
    return ssidEntry.get_text();
}

Glib::ustring WifiCredentials::getPassword() {
    return passwordEntry.get_text();
}

// With empty fallbacks, a value the keyfile lacks leaves its entry blank.
void WifiCredentials::populateFromFile() {
    resetSsid("");
    resetPassword("");
}

void WifiCredentials::resetSsid(const std::string& fallback) {
    load(ssidEntry, storedSsid, "wifi", "ssid", fallback, true);
}

void WifiCredentials::resetPassword(const std::string& fallback) {
    load(passwordEntry, storedPassword, "wifi-security", "psk", fallback, false);
    // Read again with the password, so that the lock on the entry matches the file just read.
    // Until followMode is first called, the stored security counts as applying.
    storedSecurity = wifisecurity::read(*settings, wifiPath);
    showSecurity();
}

void WifiCredentials::followMode(const std::string& mode) {
    // With "infrastructure" stored, choosing "ap" gives false and frees the password entry;
    // choosing "infrastructure" again locks it once more if the security is not editable.
    securityApplies = mode == storedMode;
    showSecurity();
}

void WifiCredentials::showSecurity() {
    const bool kept = securityApplies && !storedSecurity.editable();
    passwordEntry.set_sensitive(!kept);
    showPasswordButton.set_sensitive(!kept);
    securityLabel.set_text(kept ? "Security: " + storedSecurity.name + " (cannot be changed here)"
                                : "");
    securityLabel.set_visible(kept);
}

void WifiCredentials::load(Gtk::Entry& entry, Stored& stored, const char* section, const char* key,
                           const std::string& fallback, bool ssid) {
    const std::optional<std::string> raw = settings->readRawValue(section, key, wifiPath);
    entry.set_placeholder_text("");
    // Forget the previous load first: if the key is missing now, present stays false and the
    // fallback text is encoded as a new value.
    stored = Stored{};
    if (!raw) {
        entry.set_text(fallback);
        return;
    }
    const keyfilevalue::Decoded value =
        ssid ? keyfilevalue::decodeSsid(*raw) : keyfilevalue::decodePassword(*raw);
    // An empty SSID is no name to keep: the profile is unusable without one.
    if (ssid && value.value.empty()) {
        // Leaving before present is set means the blank never counts as untouched.
        entry.set_text("");
        return;
    }
    stored.present = true;
    stored.raw = *raw;
    if (value.showable) {
        stored.shown = value.value;
    } else {
        // Kept as stored until the operator types a replacement.
        entry.set_placeholder_text(ssid ? "stored name is not text: kept unless replaced"
                                        : "stored password is not text: kept unless replaced");
    }
    // For a value that cannot be shown, shown is still empty: the entry is blank over its
    // placeholder and counts as untouched while it stays blank.
    entry.set_text(stored.shown);
}

bool WifiCredentials::untouched(Gtk::Entry& entry, const Stored& stored) {
    // Compares text rather than tracking edits, so typing a letter and deleting it again makes the
    // value untouched once more.
    return stored.present && entry.get_text().raw() == stored.shown;
}

bool WifiCredentials::ssidUntouched() {
    return untouched(ssidEntry, storedSsid);
}

bool WifiCredentials::passwordUntouched() {
    return untouched(passwordEntry, storedPassword);
}

std::string WifiCredentials::ssidForFile() {
    return ssidUntouched() ? storedSsid.raw : keyfilevalue::encodeSsid(getSsid().raw());
}

bool WifiCredentials::passwordCleared() {
    // A stored password that cannot be shown also has a blank entry, but that is untouched and so
    // not cleared. One shown as "abc" and then emptied is.
    return storedPassword.present && !passwordUntouched() && getPassword().empty();
}

std::string WifiCredentials::passwordForFile() {
    // Without a stored password even an empty entry goes through encodePassword.
    return passwordUntouched() ? storedPassword.raw
                               : keyfilevalue::encodePassword(getPassword().raw());
}

void WifiCredentials::onShowPasswordToggled() {
    passwordEntry.set_visibility(showPasswordButton.get_active());
}
