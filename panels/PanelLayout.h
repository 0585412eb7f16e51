// Layout shared by the panels of both tabs: the read-only device box and the
// titled frame that holds a row of radio buttons.
#ifndef ORVIK_PANELS_PANELLAYOUT_H
#define ORVIK_PANELS_PANELLAYOUT_H

#include <gtkmm.h>

#include <string>

namespace panellayout {

// "Device" above a read-only entry holding the interface name.
void layOutDeviceBox(Gtk::Box& box, Gtk::Grid& grid, Gtk::Label& label, Gtk::Entry& entry,
                     const std::string& interfaceName);

// A title above a frame whose grid spreads the buttons evenly.
void layOutModeFrame(Gtk::Box& box, Gtk::Label& title, Gtk::Frame& frame, Gtk::Grid& grid);

void centre(Gtk::Widget& widget);

} // namespace panellayout

#endif
