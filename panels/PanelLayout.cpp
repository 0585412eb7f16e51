/*
 * Layout steps shared by the panels, as free functions over widgets the caller owns. Both layOut
 * functions append to the caller's box, so each is meant to run once for a box, and whatever the
 * caller appends later lands below.
 */
#include "panels/PanelLayout.h"

namespace panellayout {

void centre(Gtk::Widget& widget) {
    widget.set_halign(Gtk::Align::CENTER);
    widget.set_valign(Gtk::Align::CENTER);
}

void takesAddress(Gtk::Entry& entry) {
    // Only a hint to input methods: the entry still accepts other text.
    entry.set_input_purpose(Gtk::InputPurpose::NUMBER);
}

void labelBy(Gtk::Widget& control, Gtk::Label& label) {
    // The null ends the list of labelling widgets and the -1 the list of relations; the variadic
    // call needs both to know where to stop.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(control.gobj()),
                                   GTK_ACCESSIBLE_RELATION_LABELLED_BY, label.gobj(), nullptr, -1);
}

void layOutDeviceBox(Gtk::Box& box, Gtk::Grid& grid, Gtk::Label& label, Gtk::Entry& entry,
                     const std::string& interfaceName) {
    box.set_visible(true);
    box.append(grid);

    grid.set_visible(true);
    grid.set_hexpand(true);
    grid.set_vexpand(true);
    grid.set_halign(Gtk::Align::FILL);
    grid.set_valign(Gtk::Align::CENTER);
    grid.set_column_homogeneous(true);
    grid.set_row_homogeneous(true);
    grid.set_margin(5);

    entry.set_text(interfaceName);
    // Read-only and out of the focus order, yet still sensitive, so the name is not greyed out.
    entry.set_editable(false);
    entry.set_can_focus(false);
    entry.set_hexpand(true);
    entry.set_vexpand(true);

    grid.attach(label, 0, 0, 1, 1);
    grid.attach(entry, 0, 1, 1, 1);

    centre(label);
    label.set_margin(5);
    centre(entry);
    entry.set_margin(5);

    label.set_visible(true);
    entry.set_visible(true);
    labelBy(entry, label);
}

// Leaves the grid empty for the caller to attach the buttons; its homogeneous columns give them
// equal widths.
void layOutModeFrame(Gtk::Box& box, Gtk::Label& title, Gtk::Frame& frame, Gtk::Grid& grid) {
    title.set_margin_top(5);
    title.set_margin_bottom(5);
    title.set_xalign(0.5);
    box.append(title);

    frame.set_margin(5);
    box.append(frame);
    frame.set_child(grid);

    grid.set_column_homogeneous(true);
    grid.set_row_homogeneous(true);
    grid.set_margin(5);
}

} // namespace panellayout
