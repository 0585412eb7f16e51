// Floor for the start-up figures: the widget tree our window shows on the
// sample profiles (a static Ethernet profile, an access point), built directly
// in plain gtkmm. The same widgets, labels, values, hidden panels and default
// size, all made at once; no keyfile read, no trace line, no handler.
#include <gtkmm.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Sets the accessible relation that lets a screen reader announce the control by its visible
// label. The call is variadic: the null ends the labels of this relation and the -1 ends the
// relations, so both must stay, in that order.
void labelBy(Gtk::Widget& control, Gtk::Label& label) {
    gtk_accessible_update_relation(GTK_ACCESSIBLE(control.gobj()),
                                   GTK_ACCESSIBLE_RELATION_LABELLED_BY, label.gobj(), nullptr, -1);
}

void centre(Gtk::Widget& widget) {
    widget.set_halign(Gtk::Align::CENTER);
    widget.set_valign(Gtk::Align::CENTER);
}

// A caption over a read-only entry, in a grid of two rows of equal height. The child widgets are
// plain members, so the panel owns them and they end with it; the other panels here work the same
// way.
struct DevicePanel : Gtk::Box {
    Gtk::Grid grid;
    Gtk::Label label{"Device"};
    Gtk::Entry entry;

    explicit DevicePanel(const char* name) : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
        append(grid);
        grid.set_expand(true);
        grid.set_halign(Gtk::Align::FILL);
        grid.set_valign(Gtk::Align::CENTER);
        grid.set_column_homogeneous(true);
        grid.set_row_homogeneous(true);
        grid.set_margin(5);
        entry.set_text(name);
        entry.set_editable(false);
        entry.set_expand(true);
        grid.attach(label, 0, 0, 1, 1);
        grid.attach(entry, 0, 1, 1, 1);
        centre(label);
        label.set_margin(5);
        centre(entry);
        entry.set_margin(5);
        labelBy(entry, label);
    }
};

// A title above a frame whose grid spreads a row of radio buttons evenly.
struct ModeFrame {
    Gtk::Label title;
    Gtk::Frame frame;
    Gtk::Grid grid;

    // Not a widget itself: it appends its title and frame to the given box as it is constructed.
    // What the owner appends later therefore lies below the frame, as the pool does in DhcpPanel.
    ModeFrame(Gtk::Box& box, const char* text) : title(text) {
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

    void add(Gtk::CheckButton& button, int column) {
        grid.attach(button, column, 0, 1, 1);
        centre(button);
    }
};

// Label and input rows in a grid, labels in column 0.
void addRow(Gtk::Grid& grid, Gtk::Label& label, Gtk::Widget& input, int row) {
    label.set_margin(5);
    grid.attach(label, 0, row, 1, 1);
    grid.attach(input, 1, row, 1, 1);
    labelBy(input, label);
}

struct EthernetModePanel : Gtk::Box {
    // The Box base is complete before the members are constructed, so the title and frame can
    // already be appended to *this here.
    ModeFrame mode{*this, "Mode"};
    Gtk::CheckButton staticButton{"Static IP"};
    Gtk::CheckButton dynamicButton{"Dynamic IP"};

    EthernetModePanel() : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
        mode.add(staticButton, 0);
        mode.add(dynamicButton, 1);
        // Grouped check buttons act as radio buttons: turning one on turns the other off. Joining
        // a group turns none on, so the mode shown at first has to be set.
        staticButton.set_group(dynamicButton);
        staticButton.set_active(true);
    }
};

// Four rows tied together by index: row 1, for example, pairs "Subnet Mask" with the second entry
// and the second value. A new row needs an element at the same place in all three arrays, and a
// higher loop bound.
struct EthernetAddressPanel : Gtk::Box {
    Gtk::Grid grid;
    Gtk::Label labels[4] = {Gtk::Label("IP Address"), Gtk::Label("Subnet Mask"),
                            Gtk::Label("Default Gateway"), Gtk::Label("DNS Server")};
    Gtk::Entry entries[4];

    EthernetAddressPanel() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0) {
        append(grid);
        const char* values[4] = {"192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8"};
        for (int row = 0; row < 4; ++row) {
            addRow(grid, labels[row], entries[row], row);
            entries[row].set_text(values[row]);
        }
    }
};

struct WifiModePanel : Gtk::Box {
    ModeFrame mode{*this, "Mode"};
    Gtk::CheckButton clientButton{"Client"};
    Gtk::CheckButton accessPointButton{"Access Point"};
    Gtk::CheckButton disabledButton{"Disabled"};

    WifiModePanel() : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
        // The column decides the place on screen, not the order of declaration: Disabled, Client,
        // Access Point from left to right.
        mode.add(disabledButton, 0);
        mode.add(clientButton, 1);
        mode.add(accessPointButton, 2);
        accessPointButton.set_group(clientButton);
        disabledButton.set_group(clientButton);
        accessPointButton.set_active(true);
    }
};

struct WifiClientPanel : Gtk::Box {
    Gtk::Grid grid;
    Gtk::Label ssidLabel{"SSID"};
    Gtk::Label passwordLabel{"Password"};
    Gtk::Entry ssidEntry;
    Gtk::Entry passwordEntry;
    Gtk::CheckButton showPassword{"Show Password"};

    WifiClientPanel() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0) {
        append(grid);
        ssidLabel.set_margin(5);
        passwordLabel.set_margin(5);
        ssidEntry.set_text("Orvik-Field");
        passwordEntry.set_text("FieldTest2024");
        // Only the drawing changes: the entry shows the character set next in place of each one,
        // while its text stays readable to the code.
        passwordEntry.set_visibility(false);
        passwordEntry.set_invisible_char(0x2A);
        grid.attach(ssidLabel, 0, 0, 1, 1);
        grid.attach(ssidEntry, 1, 0, 1, 1);
        grid.attach(passwordLabel, 2, 0, 1, 1);
        grid.attach(passwordEntry, 3, 0, 1, 1);
        grid.attach(showPassword, 4, 0, 1, 1);
        // Both pairs share one row, which addRow cannot lay out (labels in column 0, inputs in
        // column 1), so the relations are set by hand.
        labelBy(ssidEntry, ssidLabel);
        labelBy(passwordEntry, passwordLabel);
    }
};

struct AccessPointPanel : Gtk::Box {
    Gtk::Grid grid;
    Gtk::Label ipLabel{"IP Address"};
    Gtk::Label maskLabel{"Subnet Mask"};
    Gtk::Label channelLabel{"Channel (2.4 GHz)"};
    Gtk::Entry ipEntry;
    Gtk::Entry maskEntry;
    Gtk::DropDown channel;

    AccessPointPanel() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0) {
        append(grid);
        ipEntry.set_text("10.42.0.1");
        maskEntry.set_text("255.255.255.0");
        std::vector<Glib::ustring> rows = {"Auto"};
        for (int n = 1; n <= 11; ++n) {
            rows.push_back(std::to_string(n));
        }
        channel.set_model(Gtk::StringList::create(rows));
        // Selects by position, not by text. "Auto" takes position 0 and the loop adds 1 to 11
        // after it, so position and channel number agree: 6 selects "6". Another row ahead of the
        // numbers would break that match.
        channel.set_selected(6);
        addRow(grid, ipLabel, ipEntry, 0);
        addRow(grid, maskLabel, maskEntry, 1);
        addRow(grid, channelLabel, channel, 2);
    }
};

struct DhcpPanel : Gtk::Box {
    ModeFrame enable{*this, "Enable DHCP"};
    Gtk::CheckButton yesButton{"Yes"};
    Gtk::CheckButton noButton{"No"};
    Gtk::Label poolLabel{"DHCP Pool"};
    Gtk::Grid poolGrid;
    Gtk::Label startLabel{"Start IP"};
    Gtk::Label endLabel{"End IP"};
    Gtk::Entry startEntry;
    Gtk::Entry endEntry;

    DhcpPanel() : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
        set_margin(5);
        enable.add(yesButton, 0);
        enable.add(noButton, 2);
        noButton.set_group(yesButton);
        yesButton.set_active(true);
        append(poolLabel);
        append(poolGrid);
        poolGrid.attach(startLabel, 0, 0, 1, 1);
        poolGrid.attach(startEntry, 1, 0, 1, 1);
        poolGrid.attach(endLabel, 2, 0, 1, 1);
        poolGrid.attach(endEntry, 3, 0, 1, 1);
        // Insensitive widgets take no input, but code can still change them, and Yes stays on. The
        // list type is spelled out because check buttons and entries have different pointer types,
        // from which no common one is deduced.
        for (Gtk::Widget* input :
             std::initializer_list<Gtk::Widget*>{&yesButton, &noButton, &startEntry, &endEntry}) {
            input->set_sensitive(false);
        }
    }
};

// The members are built first, each panel with its contents; the constructor then arranges them as
// a notebook with an Ethernet and a Wi-Fi page above a row of two buttons.
class PlainWindow : public Gtk::Window {
public:
    PlainWindow() {
        set_title("Orvik Network Manager");
        set_default_size(525, 475);
        set_resizable(false);

        mainBox.set_margin(5);
        mainBox.set_spacing(1);
        mainBox.append(notebook);
        mainBox.append(buttonBox);
        buttonBox.set_spacing(50);
        buttonBox.set_halign(Gtk::Align::CENTER);
        for (Gtk::Button* button : {&saveButton, &exitButton}) {
            button->set_hexpand(false);
            button->set_halign(Gtk::Align::CENTER);
            buttonBox.append(*button);
        }
        notebook.set_margin(5);
        notebook.set_expand(true);
        // The first page appended is the one shown at the start. The grids are still empty here;
        // the notebook holds the same objects that are filled below.
        notebook.append_page(ethernetGrid, "Ethernet");
        notebook.append_page(wifiGrid, "Wifi");

        ethernetGrid.set_valign(Gtk::Align::START);
        ethernetGrid.set_margin(5);
        ethernetGrid.set_expand(true);
        ethernetAddress.set_expand(true);
        ethernetAddress.set_halign(Gtk::Align::CENTER);
        ethernetMode.set_expand(true);
        ethernetGrid.attach(ethernetDevice, 1, 0, 1, 1);
        ethernetGrid.attach(ethernetMode, 1, 1, 3, 1);
        ethernetGrid.attach(ethernetAddress, 1, 2, 3, 1);

        wifiGrid.set_valign(Gtk::Align::START);
        wifiGrid.set_margin(5);
        wifiGrid.set_expand(true);
        wifiDevice.set_expand(true);
        wifiMode.set_expand(true);
        dhcp.set_expand(true);
        wifiGrid.attach(wifiDevice, 1, 0, 3, 1);
        wifiGrid.attach(wifiMode, 1, 1, 3, 1);
        wifiGrid.attach(wifiClient, 1, 2, 3, 1);
        wifiGrid.attach(accessPointNote, 1, 3, 2, 1);
        // Takes rows 4 and 5, which is why the DHCP panel goes in row 6.
        wifiGrid.attach(accessPoint, 1, 4, 3, 2);
        wifiGrid.attach(dhcp, 1, 6, 3, 1);
        // The first frame shows the Ethernet page: the Wi-Fi panels are
        // hidden, all but the note of the access-point mode.
        for (Gtk::Widget* panel : std::initializer_list<Gtk::Widget*>{
                 &wifiDevice, &wifiMode, &wifiClient, &accessPoint, &dhcp}) {
            // A hidden panel takes no room and is not drawn, but it has been built and stays in
            // the tree, so its construction still counts in the time.
            panel->set_visible(false);
        }

        set_child(mainBox);
    }

private:
    Gtk::Box mainBox{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box buttonBox{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::Grid ethernetGrid;
    EthernetAddressPanel ethernetAddress;
    EthernetModePanel ethernetMode;
    DevicePanel ethernetDevice{"eth0"};
    Gtk::Grid wifiGrid;
    DevicePanel wifiDevice{"wlan0"};
    WifiModePanel wifiMode;
    WifiClientPanel wifiClient;
    Gtk::Label accessPointNote{"Below info is only for access points"};
    AccessPointPanel accessPoint;
    DhcpPanel dhcp;
    Gtk::Button exitButton{"Exit Without Saving"};
    Gtk::Button saveButton{"Save And Exit"};
    Gtk::Notebook notebook;
};

} // namespace

int main(int argc, char* argv[]) {
    // Must differ from the program's own id: the id is unique on the session bus, so with a shared
    // one this process would hand over to a running window and not build its own.
    auto app = Gtk::Application::create("io.orvik.NetworkManager.BenchPlain");
    // The window is constructed when the application activates, after the toolkit is initialised,
    // which its member widgets depend on.
    return app->make_window_and_run<PlainWindow>(argc, argv);
}
