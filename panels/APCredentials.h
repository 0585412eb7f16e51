// The device's own address, mask and 2.4 GHz channel in access-point mode.
// The channel travels as text, "0" standing for "Auto".
#ifndef ORVIK_PANELS_APCREDENTIALS_H
#define ORVIK_PANELS_APCREDENTIALS_H

#include <glibmm/refptr.h>
#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/stringlist.h>

#include <string>
#include <vector>

class APCredentials : public Gtk::Box {
public:
    APCredentials();
    ~APCredentials() override = default;

    Glib::ustring getIpAddress();
    Glib::ustring getSubnetMask();
    // "1" to "11", or "0" for "Auto".
    std::string getChannel();
    void setIpAddress(const std::string& text);
    void setSubnetMask(const std::string& text);
    // Anything that is not a channel from 1 to 11 selects "Auto".
    void setChannel(const std::string& text);

private:
    Gtk::Grid apGrid;
    Gtk::Entry ipAddressEntry;
    Gtk::Entry subnetMaskEntry;
    Gtk::Label ipAddressLabel;
    Gtk::Label subnetMaskLabel;
    Gtk::Label channelLabel;
    Gtk::DropDown channelDropDown;
    Glib::RefPtr<Gtk::StringList> channelModel;
    std::vector<Glib::ustring> channelOptions;
};

#endif
