// The device's own address, mask and 2.4 GHz channel in access-point mode.
// The channel travels as text, "0" standing for "Auto". Address and mask ask an
// on-screen keyboard for digits and dots.
//
// Hidden at start, so its widgets (the drop-down brings a popover, a list and
// a search entry) are made when it is first mapped or read. What the setters
// are given before that is kept and shows when the widgets are made.
#ifndef ORVIK_PANELS_APCREDENTIALS_H
#define ORVIK_PANELS_APCREDENTIALS_H

#include <glibmm/refptr.h>
#include <glibmm/ustring.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/stringlist.h>

#include <optional>
#include <string>
#include <vector>

#include "panels/DeferredBox.h"

class APCredentials : public DeferredBox {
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

    // Address, mask and channel ("0" for "Auto") as the fields show them, or
    // will once they are made: reading them makes no widgets.
    std::vector<std::string> shownValues() const;

    // For the window to point the operator at a field; makes the widgets.
    Gtk::Entry& getIpAddressEntry();
    Gtk::Entry& getSubnetMaskEntry();

protected:
    void buildContent() override;

private:
    struct Widgets {
        Widgets();
        Gtk::Grid apGrid;
        Gtk::Entry ipAddressEntry;
        Gtk::Entry subnetMaskEntry;
        Gtk::Label ipAddressLabel;
        Gtk::Label subnetMaskLabel;
        Gtk::Label channelLabel;
        Gtk::DropDown channelDropDown;
        Glib::RefPtr<Gtk::StringList> channelModel;
    };

    void selectChannelRow(guint row);

    std::vector<Glib::ustring> channelOptions;
    // Until the widgets exist, what they are to show.
    std::string pendingIpAddress;
    std::string pendingSubnetMask;
    guint pendingChannelRow = 0;
    std::optional<Widgets> widgets;
};

#endif
