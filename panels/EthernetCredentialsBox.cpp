/*
 * Makes four labelled entries in the constructor and afterwards only passes text in and out of
 * them, unchecked and unconverted. Unlike the deferred panels it needs no pending copies: getters
 * and setters work on the entries as soon as the box exists. Labels stand in column 0 and entries
 * in column 1, one row for each field.
 */
#include "panels/EthernetCredentialsBox.h"

#include "panels/PanelLayout.h"

EthernetCredentialsBox::EthernetCredentialsBox()
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), credentialsGrid(), ipAddressLabel("IP Address"),
      subnetMaskLabel("Subnet Mask"), gatewayLabel("Default Gateway"), dnsServerLabel("DNS Server"),
      ipAddressEntry(), subnetMaskEntry(), gatewayEntry(), dnsServerEntry() {
    set_visible(true);
    append(credentialsGrid);

    ipAddressLabel.set_margin(5);
    subnetMaskLabel.set_margin(5);
    gatewayLabel.set_margin(5);
    dnsServerLabel.set_margin(5);

    credentialsGrid.attach(ipAddressLabel, 0, 0, 1, 1);
    credentialsGrid.attach(subnetMaskLabel, 0, 1, 1, 1);
    credentialsGrid.attach(gatewayLabel, 0, 2, 1, 1);
    credentialsGrid.attach(dnsServerLabel, 0, 3, 1, 1);
    credentialsGrid.attach(ipAddressEntry, 1, 0, 1, 1);
    credentialsGrid.attach(subnetMaskEntry, 1, 1, 1, 1);
    credentialsGrid.attach(gatewayEntry, 1, 2, 1, 1);
    credentialsGrid.attach(dnsServerEntry, 1, 3, 1, 1);

    ipAddressLabel.set_visible(true);
    subnetMaskLabel.set_visible(true);
    gatewayLabel.set_visible(true);
    dnsServerLabel.set_visible(true);

    // The list holds pointers because widgets cannot be copied into it.
    for (Gtk::Entry* entry : {&ipAddressEntry, &subnetMaskEntry, &gatewayEntry, &dnsServerEntry}) {
        panellayout::takesAddress(*entry);
    }

    // The grid only places a label beside its entry; this relation tells assistive technology
    // which text names which field.
    panellayout::labelBy(ipAddressEntry, ipAddressLabel);
    panellayout::labelBy(subnetMaskEntry, subnetMaskLabel);
    panellayout::labelBy(gatewayEntry, gatewayLabel);
    panellayout::labelBy(dnsServerEntry, dnsServerLabel);
}

Glib::ustring EthernetCredentialsBox::getIpAddress() {
    return ipAddressEntry.get_text();
}
Glib::ustring EthernetCredentialsBox::getSubnetMask() {
    return subnetMaskEntry.get_text();
}
Glib::ustring EthernetCredentialsBox::getGateway() {
    return gatewayEntry.get_text();
}
Glib::ustring EthernetCredentialsBox::getDnsServer() {
    return dnsServerEntry.get_text();
}

// Replaces the whole text, so an empty string clears the field; the other setters work alike.
void EthernetCredentialsBox::setIpAddress(const std::string& text) {
    ipAddressEntry.set_text(text);
}
void EthernetCredentialsBox::setSubnetMask(const std::string& text) {
    subnetMaskEntry.set_text(text);
}
void EthernetCredentialsBox::setGateway(const std::string& text) {
    gatewayEntry.set_text(text);
}
void EthernetCredentialsBox::setDnsServer(const std::string& text) {
    dnsServerEntry.set_text(text);
}
