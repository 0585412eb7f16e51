#include "panels/WifiCredentials.h"

#include "connection/ConnectionSettings.h"
#include "panels/PanelLayout.h"

WifiCredentials::WifiCredentials()
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), settings(&ConnectionSettings::getInstance()),
      credentialsGrid(), ssidLabel("SSID"), passwordLabel("Password"), ssidEntry(), passwordEntry(),
      showPasswordButton("Show Password"), wifiPath(settings->getWifiPath()) {
    set_visible(true);
    append(credentialsGrid);

    ssidLabel.set_margin(5);
    passwordLabel.set_margin(5);

    populateFromFile();

    passwordEntry.set_visibility(false);
    passwordEntry.set_invisible_char(0x2A);

    credentialsGrid.attach(ssidLabel, 0, 0, 1, 1);
    credentialsGrid.attach(ssidEntry, 1, 0, 1, 1);
    credentialsGrid.attach(passwordLabel, 2, 0, 1, 1);
    credentialsGrid.attach(passwordEntry, 3, 0, 1, 1);
    credentialsGrid.attach(showPasswordButton, 4, 0, 1, 1);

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

void WifiCredentials::populateFromFile() {
    resetSsid("");
    resetPassword("");
}

void WifiCredentials::resetSsid(const std::string& fallback) {
    ssidEntry.set_text(settings->readValue("wifi", "ssid", fallback, wifiPath));
}

void WifiCredentials::resetPassword(const std::string& fallback) {
    passwordEntry.set_text(settings->readValue("wifi-security", "psk", fallback, wifiPath));
}

void WifiCredentials::onShowPasswordToggled() {
    passwordEntry.set_visibility(showPasswordButton.get_active());
}
