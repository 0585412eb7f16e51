// Display-only DHCP section of the access-point mode; every input is
// insensitive and nothing reads or writes its values.
#ifndef ORVIK_PANELS_DHCPBOX_H
#define ORVIK_PANELS_DHCPBOX_H

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

class DHCPBox : public Gtk::Box {
public:
    DHCPBox();
    ~DHCPBox() override = default;

private:
    Gtk::Label titleLabel;
    Gtk::Frame enableFrame;
    Gtk::Grid enableGrid;
    Gtk::CheckButton yesButton;
    Gtk::CheckButton noButton;
    Gtk::Label poolLabel;
    Gtk::Label startLabel;
    Gtk::Label endLabel;
    Gtk::Grid poolGrid;
    Gtk::Entry startEntry;
    Gtk::Entry endEntry;
};

#endif
