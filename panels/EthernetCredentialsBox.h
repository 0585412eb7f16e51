// The four static-address fields of the Ethernet tab. Free text: checking it is
// the window's business. Each asks an on-screen keyboard for digits and dots.
#ifndef ORVIK_PANELS_ETHERNETCREDENTIALSBOX_H
#define ORVIK_PANELS_ETHERNETCREDENTIALSBOX_H

#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <string>

class EthernetCredentialsBox : public Gtk::Box {
public:
    EthernetCredentialsBox();
    ~EthernetCredentialsBox() override = default;

    Glib::ustring getIpAddress();
    Glib::ustring getSubnetMask();
    Glib::ustring getGateway();
    Glib::ustring getDnsServer();
    void setIpAddress(const std::string& text);
    void setSubnetMask(const std::string& text);
    void setGateway(const std::string& text);
    void setDnsServer(const std::string& text);

    // For the window to point the operator at a field.
    Gtk::Entry& getIpAddressEntry() { return ipAddressEntry; }
    Gtk::Entry& getSubnetMaskEntry() { return subnetMaskEntry; }
    Gtk::Entry& getGatewayEntry() { return gatewayEntry; }
    Gtk::Entry& getDnsServerEntry() { return dnsServerEntry; }

private:
    Gtk::Grid credentialsGrid;
    Gtk::Label ipAddressLabel;
    Gtk::Label subnetMaskLabel;
    Gtk::Label gatewayLabel;
    Gtk::Label dnsServerLabel;
    Gtk::Entry ipAddressEntry;
    Gtk::Entry subnetMaskEntry;
    Gtk::Entry gatewayEntry;
    Gtk::Entry dnsServerEntry;
};

#endif
