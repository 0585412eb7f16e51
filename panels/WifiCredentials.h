// SSID and password of the network joined as a client, preset from the Wi-Fi
// keyfile; the password entry is masked unless "Show Password" is ticked. An
// on-screen keyboard is asked not to check or complete the SSID and to treat
// the password as a password, shown or not. A profile whose security the
// form cannot edit (connection/WifiSecurity.h) shows it in a line below, with
// the password insensitive, while the profile's own mode is chosen.
#ifndef ORVIK_PANELS_WIFICREDENTIALS_H
#define ORVIK_PANELS_WIFICREDENTIALS_H

#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <string>

#include "connection/WifiSecurity.h"

class ConnectionSettings;

class WifiCredentials : public Gtk::Box {
public:
    WifiCredentials();
    ~WifiCredentials() override = default;

    Glib::ustring getSsid();
    Glib::ustring getPassword();
    void populateFromFile();
    // Re-read one value from the keyfile path taken at construction.
    void resetSsid(const std::string& fallback);
    void resetPassword(const std::string& fallback);
    void onShowPasswordToggled();

    // For the window to point the operator at a field.
    Gtk::Entry& getSsidEntry() { return ssidEntry; }
    Gtk::Entry& getPasswordEntry() { return passwordEntry; }

    // Whether the entry still shows the value read from the keyfile, which is
    // then written back as stored and not judged again.
    bool ssidUntouched();
    bool passwordUntouched();
    // The line value to write, in the keyfile's encoding: the stored text
    // while untouched, else the entry's text encoded.
    std::string ssidForFile();
    std::string passwordForFile();
    // The entry was emptied over a password the keyfile holds.
    bool passwordCleared();

    // The mode chosen now ("ap", "infrastructure", "disabled"): the stored
    // security stands only while it is the keyfile's own mode; another mode
    // starts a new profile, whose password is the operator's to type.
    void followMode(const std::string& mode);
    // The line that names a security the form cannot edit.
    Gtk::Label& getSecurityLabel() { return securityLabel; }

private:
    // A value as read from the keyfile, and what its entry was given.
    struct Stored {
        bool present = false;
        std::string raw;
        std::string shown;
    };
    void load(Gtk::Entry& entry, Stored& stored, const char* section, const char* key,
              const std::string& fallback, bool ssid);
    static bool untouched(Gtk::Entry& entry, const Stored& stored);
    void showSecurity();

    Stored storedSsid;
    Stored storedPassword;
    ConnectionSettings* settings;
    Gtk::Grid credentialsGrid;
    Gtk::Label ssidLabel;
    Gtk::Label passwordLabel;
    Gtk::Entry ssidEntry;
    Gtk::Entry passwordEntry;
    Gtk::CheckButton showPasswordButton;
    Gtk::Label securityLabel;
    std::string wifiPath;
    std::string storedMode;
    wifisecurity::Security storedSecurity;
    bool securityApplies = true;
};

#endif
