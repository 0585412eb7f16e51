// SSID and password of the network joined as a client, preset from the Wi-Fi
// keyfile; the password entry is masked unless "Show Password" is ticked.
#ifndef ORVIK_PANELS_WIFICREDENTIALS_H
#define ORVIK_PANELS_WIFICREDENTIALS_H

#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <string>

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

private:
    ConnectionSettings* settings;
    Gtk::Grid credentialsGrid;
    Gtk::Label ssidLabel;
    Gtk::Label passwordLabel;
    Gtk::Entry ssidEntry;
    Gtk::Entry passwordEntry;
    Gtk::CheckButton showPasswordButton;
    std::string wifiPath;
};

#endif
