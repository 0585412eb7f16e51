/*
 * Builds the Ethernet panels on scratch keyfiles and checks what they show, hide and print. A
 * KeyfileDir must exist before an EthernetDeviceBox or EthernetIPModeBox is constructed, because
 * it sets the directory their settings come from; the tests of EthernetCredentialsBox alone do
 * without one. Widgets that have no accessor are reached by position through nthChild and childAt,
 * so child order and grid cells are part of what is tested. The mode test connects a mode box to a
 * credentials box and compares its visibility with the trace lines on standard output.
 */
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include "PanelsTestSupport.h"
#include "panels/EthernetCredentialsBox.h"
#include "panels/EthernetDeviceBox.h"
#include "panels/EthernetIPModeBox.h"

using namespace panelstest;

namespace {

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns a reference.
Gtk::Grid& deviceGridOf(EthernetDeviceBox& box) {
    Gtk::Grid* grid = nthChild<Gtk::Grid>(box, 0);
    EXPECT_NE(grid, nullptr);
    return *grid;
}

} // namespace

TEST(EthernetDeviceBox, ShowsStoredInterfaceNameOrEth0) {
    struct Case {
        const char* what;
        Files files;
        const char* shown;
    };
    // The last case stores a name in a Wi-Fi keyfile: wlan7 must not turn up here, so the box has
    // to choose its keyfile by type and fall back to eth0.
    const std::vector<Case> cases = {
        {"stored name",
         {{"wired.nmconnection", ethernetKeyfile("interface-name=enp3s0")}},
         "enp3s0"},
        {"no interface-name key", {{"wired.nmconnection", ethernetKeyfile("")}}, "eth0"},
        {"no Ethernet keyfile",
         {{"wifi", "[connection]\ntype=wifi\ninterface-name=wlan7\n"}},
         "eth0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyfileDir dir(c.files);
        EthernetDeviceBox box;
        Gtk::Entry* entry = childAt<Gtk::Entry>(deviceGridOf(box), 0, 1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->get_text(), c.shown);
    }
}

TEST(EthernetDeviceBox, LabelAboveReadOnlyEntry) {
    KeyfileDir dir({{"wired.nmconnection", ethernetKeyfile("interface-name=eth0")}});
    EthernetDeviceBox box;
    EXPECT_EQ(box.get_orientation(), Gtk::Orientation::VERTICAL);
    EXPECT_TRUE(box.get_visible());
    Gtk::Grid& grid = deviceGridOf(box);
    EXPECT_TRUE(grid.get_column_homogeneous());
    EXPECT_TRUE(grid.get_row_homogeneous());
    EXPECT_EQ(grid.get_margin_start(), 5);

    Gtk::Label* label = childAt<Gtk::Label>(grid, 0, 0);
    Gtk::Entry* entry = childAt<Gtk::Entry>(grid, 0, 1);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(label->get_text(), "Device");
    EXPECT_FALSE(label->get_use_underline());
    EXPECT_FALSE(entry->get_editable());
    EXPECT_TRUE(entry->get_visible());
    EXPECT_EQ(entry->get_halign(), Gtk::Align::CENTER);
    EXPECT_EQ(entry->get_margin_bottom(), 5);
}

// ethernetKeyfile writes method=manual, yet no button is preset and the mode is the empty string:
// the stored method does not reach the buttons.
TEST(EthernetIPModeBox, StartsWithNoModeAndTracesItsPath) {
    KeyfileDir dir({{"wired.nmconnection", ethernetKeyfile("")}});
    // The path is printed while the box is being constructed, so the capture of descriptor 1
    // (standard output) has to start first.
    testsupport::Capture out(1);
    EthernetIPModeBox box;
    EXPECT_EQ(out.text(), "Ethernet Path: " + dir.path("wired.nmconnection") + "\n");

    EXPECT_FALSE(box.getStaticButton().get_active());
    EXPECT_FALSE(box.getDynamicButton().get_active());
    EXPECT_EQ(box.getSelectedMode(), "");

    // Label above a frame whose grid holds Static IP left of Dynamic IP.
    Gtk::Label* label = nthChild<Gtk::Label>(box, 0);
    Gtk::Frame* frame = nthChild<Gtk::Frame>(box, 1);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(label->get_text(), "Mode");
    Gtk::Grid* grid = dynamic_cast<Gtk::Grid*>(frame->get_child());
    ASSERT_NE(grid, nullptr);
    // Comparing addresses proves that the accessor returns the very button in this cell, not one
    // that looks like it.
    EXPECT_EQ(childAt<Gtk::CheckButton>(*grid, 0, 0), &box.getStaticButton());
    EXPECT_EQ(childAt<Gtk::CheckButton>(*grid, 1, 0), &box.getDynamicButton());
    EXPECT_EQ(box.getStaticButton().get_label(), "Static IP");
    EXPECT_EQ(box.getDynamicButton().get_label(), "Dynamic IP");
}

// The trace line is still printed when no path is found; it just ends after the colon and the
// space.
TEST(EthernetIPModeBox, EmptyPathWhenNoEthernetKeyfile) {
    KeyfileDir dir({});
    testsupport::Capture out(1);
    EthernetIPModeBox box;
    EXPECT_EQ(out.text(), "Ethernet Path: \n");
}

TEST(EthernetIPModeBox, HandlerFollowsTheActiveButtonAndTracesEveryRun) {
    KeyfileDir dir({{"wired.nmconnection", ethernetKeyfile("")}});
    // Declared before the mode box, so it is destroyed after it and outlives the buttons whose
    // handlers change it.
    EthernetCredentialsBox credentials;
    EthernetIPModeBox box;
    box.connectModeButtons(credentials);

    // With no button active the handler leaves the panel alone.
    credentials.set_visible(false);
    {
        // The inner braces end this capture before the loop below starts its own. The panel was
        // hidden beforehand, so a handler that showed it by mistake would be noticed.
        testsupport::Capture out(1);
        box.onModeButtonToggled(credentials);
        EXPECT_EQ(out.text(), "Ethernet button has changed\n");
    }
    EXPECT_FALSE(credentials.get_visible());

    // One handler run prints one line. The first choice changes one button, giving one line; a
    // switch releases one button and activates the other, giving two; choosing the active button
    // again changes nothing and prints nothing.
    const std::string line = "Ethernet button has changed\n";
    struct Step {
        const char* what;
        bool toStatic;
        bool visible;
        const char* mode;
        std::string trace;
    };
    const std::vector<Step> steps = {
        {"first static: one button toggles", true, true, "manual", line},
        {"static to dynamic: both toggle", false, false, "auto", line + line},
        {"dynamic again: nothing toggles", false, false, "auto", ""},
        {"dynamic to static", true, true, "manual", line + line},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        testsupport::Capture out(1);
        if (s.toStatic) {
            box.selectStaticMode();
        } else {
            box.selectDynamicMode();
        }
        EXPECT_EQ(out.text(), s.trace);
        EXPECT_EQ(credentials.get_visible(), s.visible);
        EXPECT_EQ(box.getSelectedMode(), s.mode);
        // The two states must differ after a step, so exactly one button is active once a first
        // choice has been made.
        EXPECT_NE(box.getStaticButton().get_active(), box.getDynamicButton().get_active());
    }
}

TEST(EthernetCredentialsBox, StartsEmptyAndKeepsTextUnchanged) {
    EthernetCredentialsBox box;
    EXPECT_EQ(box.getIpAddress(), "");
    EXPECT_EQ(box.getSubnetMask(), "");
    EXPECT_EQ(box.getGateway(), "");
    EXPECT_EQ(box.getDnsServer(), "");

    // Spaces, a tab and text that is no address all come back as given: the setters neither trim
    // nor check.
    box.setIpAddress(" 192.168.1.20 ");
    box.setSubnetMask("255.255.255.0");
    box.setGateway("not an address");
    box.setDnsServer("\t8.8.8.8");
    EXPECT_EQ(box.getIpAddress(), " 192.168.1.20 ");
    EXPECT_EQ(box.getSubnetMask(), "255.255.255.0");
    EXPECT_EQ(box.getGateway(), "not an address");
    EXPECT_EQ(box.getDnsServer(), "\t8.8.8.8");
}

TEST(EthernetCredentialsBox, LabelsBesideTheirEntries) {
    EthernetCredentialsBox box;
    EXPECT_EQ(box.get_orientation(), Gtk::Orientation::HORIZONTAL);
    Gtk::Grid* grid = nthChild<Gtk::Grid>(box, 0);
    ASSERT_NE(grid, nullptr);
    // Four different values, so that two swapped rows fail: row 2, for example, must pair "Default
    // Gateway" with "c".
    box.setIpAddress("a");
    box.setSubnetMask("b");
    box.setGateway("c");
    box.setDnsServer("d");
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"IP Address", "a"}, {"Subnet Mask", "b"}, {"Default Gateway", "c"}, {"DNS Server", "d"}};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(rows[row].first);
        Gtk::Label* label = childAt<Gtk::Label>(*grid, 0, row);
        Gtk::Entry* entry = childAt<Gtk::Entry>(*grid, 1, row);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(label->get_text(), rows[row].first);
        EXPECT_EQ(label->get_margin_top(), 5);
        EXPECT_EQ(entry->get_text(), rows[row].second);
        EXPECT_TRUE(entry->get_editable());
    }
}
