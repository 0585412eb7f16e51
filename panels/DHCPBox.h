// Display-only DHCP section of the access-point mode; every input is
// insensitive and nothing reads or writes its values. Always hidden, so its
// widgets are made only if it is ever mapped.
#ifndef ORVIK_PANELS_DHCPBOX_H
#define ORVIK_PANELS_DHCPBOX_H

#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <optional>

#include "panels/DeferredBox.h"

class DHCPBox : public DeferredBox {
public:
    DHCPBox();
    ~DHCPBox() override = default;

protected:
    void buildContent() override;

private:
    struct Widgets {
        Widgets();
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

    std::optional<Widgets> widgets;
};

#endif
