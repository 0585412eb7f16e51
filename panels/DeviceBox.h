// Display-only panel with the wireless interface name from the Wi-Fi keyfile.
// The name is read with the panel; its widgets may wait until it is shown.
#ifndef ORVIK_PANELS_DEVICEBOX_H
#define ORVIK_PANELS_DEVICEBOX_H

#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>

#include "panels/DeferredBox.h"

class DeviceBox : public DeferredBox {
public:
    explicit DeviceBox(Build build = Build::Now);
    ~DeviceBox() override = default;

    // The window reads the interface name from here when it writes the
    // keyfile; makes the widgets.
    Gtk::Entry& getDeviceEntry();

protected:
    void buildContent() override;

private:
    struct Widgets {
        Widgets();
        Gtk::Grid deviceGrid;
        Gtk::Label deviceLabel;
        Gtk::Entry deviceEntry;
    };

    std::string interfaceName;
    std::optional<Widgets> widgets;
};

#endif
