// Layout shared by the panels of both tabs: the read-only device box, the
// titled frame that holds a row of radio buttons, and the tie between a
// control and its label in the accessibility tree.
#ifndef ORVIK_PANELS_PANELLAYOUT_H
#define ORVIK_PANELS_PANELLAYOUT_H

#include <gtkmm.h>

#include <string>

namespace panellayout {

// "Device" above a read-only entry holding the interface name. The entry is
// passed over by Tab and never takes the focus, so it shows no text cursor;
// a screen reader still reads it.
void layOutDeviceBox(Gtk::Box& box, Gtk::Grid& grid, Gtk::Label& label, Gtk::Entry& entry,
                     const std::string& interfaceName);

// A title above a frame whose grid spreads the buttons evenly.
void layOutModeFrame(Gtk::Box& box, Gtk::Label& title, Gtk::Frame& frame, Gtk::Grid& grid);

void centre(Gtk::Widget& widget);

// An IPv4 field: an on-screen keyboard offers digits and the dot.
void takesAddress(Gtk::Entry& entry);

// Names the control after the label the operator sees next to it, for screen
// readers and automation.
void labelBy(Gtk::Widget& control, Gtk::Label& label);

} // namespace panellayout

#endif
