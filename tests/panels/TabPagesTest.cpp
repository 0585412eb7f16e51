/*
 * Builds the complete Ethernet and Wi-Fi tabs and checks how the panels inside them work together:
 * which ones a stored or clicked mode shows, what is printed on the way, and where each sits in
 * the grid. Every test first sets up a KeyfileDir and then constructs the grid, which reads its
 * settings while it is built. Mode changes go through the real buttons, so the handlers the grid
 * connected are exercised too. The DHCP box is reached through the Wi-Fi grid and has to be built
 * by hand before its contents can be examined.
 */
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include "PanelsTestSupport.h"
#include "panels/EthernetGrid.h"
#include "panels/WifiGrid.h"

using namespace panelstest;

namespace {

const char* const kEthernetFile = "wired.nmconnection";
const char* const kWifiFile = "wlan0.nmconnection";

// Takes the whole line, such as "mode=ap", so that an empty string yields a keyfile without a mode
// key. The password is there for the test that looks for it in the output.
std::string wifiWithMode(const std::string& modeLine) {
    return "[connection]\nid=Home\ntype=wifi\ninterface-name=wlan0\n\n[wifi]\n" + modeLine +
           "\nssid=Home\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=hunter22\n";
}

// Takes just the value, unlike wifiWithMode: the method key is always written.
std::string ethernetWithMethod(const std::string& method) {
    return "[connection]\nid=Wired\ntype=ethernet\ninterface-name=eth0\n\n[ipv4]\nmethod=" +
           method + "\n";
}

// The widgets the grid reaches but hands out no accessor for.
struct WifiGridParts {
    Gtk::Label* note;
    Gtk::Box* dhcp;
};

// Finds both by cell, column 1 in rows 3 and 6. A moved widget gives null, which the callers
// assert against before using the parts.
WifiGridParts partsOf(WifiGrid& grid) {
    return {childAt<Gtk::Label>(grid, 1, 3), childAt<Gtk::Box>(grid, 1, 6)};
}

} // namespace

TEST(EthernetGrid, BuildTracesOnceAndShowsCredentialsWhateverTheFile) {
    // Both methods must give the same result: no mode chosen and the credentials shown. The stored
    // method therefore plays no part in the first state of the tab.
    for (const char* method : {"manual", "auto"}) {
        SCOPED_TRACE(method);
        KeyfileDir dir({{kEthernetFile, ethernetWithMethod(method)}});
        testsupport::Capture out(1);
        EthernetGrid grid;
        // Comparing the whole text also fixes the count: one path line, then a single handler
        // line, although no button has been activated yet.
        EXPECT_EQ(out.text(),
                  "Ethernet Path: " + dir.path(kEthernetFile) + "\nEthernet button has changed\n");
        EXPECT_TRUE(grid.getEthernetCredentialsBox().get_visible());
        EXPECT_EQ(grid.getEthernetIPModeBox().getSelectedMode(), "");
        EXPECT_TRUE(grid.get_visible());
    }
}

TEST(EthernetGrid, ModeSelectionDrivesTheCredentialsPanel) {
    KeyfileDir dir({{kEthernetFile, ethernetWithMethod("manual")}});
    EthernetGrid grid;
    EthernetIPModeBox& mode = grid.getEthernetIPModeBox();
    EthernetCredentialsBox& credentials = grid.getEthernetCredentialsBox();

    const std::string line = "Ethernet button has changed\n";
    struct Step {
        bool toStatic;
        bool visible;
        const char* mode;
        std::string trace;
    };
    // One line per button that changes state. The first step has no button to release and prints
    // one line, a switch prints two, and step 2 repeats the active choice and prints none.
    const std::vector<Step> steps = {
        {false, false, "auto", line},
        {true, true, "manual", line + line},
        {true, true, "manual", ""},
        {false, false, "auto", line + line},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        testsupport::Capture out(1);
        // The window's own handlers attach to these same buttons.
        (s.toStatic ? mode.getStaticButton() : mode.getDynamicButton()).set_active(true);
        EXPECT_EQ(out.text(), s.trace);
        EXPECT_EQ(credentials.get_visible(), s.visible);
        EXPECT_EQ(mode.getSelectedMode(), s.mode);
    }
}

TEST(EthernetGrid, Layout) {
    KeyfileDir dir({{kEthernetFile, ethernetWithMethod("auto")}});
    EthernetGrid grid;
    EXPECT_EQ(grid.get_valign(), Gtk::Align::START);
    EXPECT_EQ(grid.get_margin_top(), 5);
    EXPECT_EQ(grid.get_margin_start(), 5);
    EXPECT_TRUE(grid.get_hexpand());
    EXPECT_TRUE(grid.get_vexpand());
    // A Cell reads column, row, width, height: the device box takes one column in row 0, while the
    // two panels below it start in the same column and span three.
    EXPECT_EQ(cellOf(grid, grid.getEthernetDeviceBox()), (Cell{1, 0, 1, 1}));
    EXPECT_EQ(cellOf(grid, grid.getEthernetIPModeBox()), (Cell{1, 1, 3, 1}));
    EXPECT_EQ(cellOf(grid, grid.getEthernetCredentialsBox()), (Cell{1, 2, 3, 1}));
    EXPECT_EQ(grid.get_child_at(0, 0), nullptr);
    EXPECT_EQ(grid.getEthernetCredentialsBox().get_halign(), Gtk::Align::CENTER);
    EXPECT_TRUE(grid.getEthernetCredentialsBox().get_vexpand());
    EXPECT_TRUE(grid.getEthernetIPModeBox().get_hexpand());
    EXPECT_FALSE(grid.getEthernetDeviceBox().get_hexpand());
}

TEST(WifiGrid, ModeFromFileDecidesWhatIsShown) {
    struct Case {
        const char* what;
        Files files;
        const char* mode;
    };
    // The comparison is exact, so "AP" gives no choice instead of "ap". A keyfile without a mode
    // still counts as a client; "disabled" comes from having no Wi-Fi keyfile at all.
    const std::vector<Case> cases = {
        {"ap", {{kWifiFile, wifiWithMode("mode=ap")}}, "ap"},
        {"infrastructure", {{kWifiFile, wifiWithMode("mode=infrastructure")}}, "infrastructure"},
        // A mode the form cannot show: no choice at all.
        {"AP", {{kWifiFile, wifiWithMode("mode=AP")}}, ""},
        {"INFRASTRUCTURE", {{kWifiFile, wifiWithMode("mode=INFRASTRUCTURE")}}, ""},
        {"other word", {{kWifiFile, wifiWithMode("mode=mesh")}}, ""},
        {"no mode key (a client)", {{kWifiFile, wifiWithMode("")}}, "infrastructure"},
        {"no Wi-Fi keyfile", {}, "disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyfileDir dir(c.files);
        WifiGrid grid;
        // The access point credentials and the note above them follow this flag together. The DHCP
        // box stays hidden even for "ap", and the other three panels are visible in all cases.
        const bool ap = std::string(c.mode) == "ap";
        EXPECT_EQ(grid.getWifiModeBox().getSelectedMode(), c.mode);
        WifiGridParts parts = partsOf(grid);
        ASSERT_NE(parts.note, nullptr);
        ASSERT_NE(parts.dhcp, nullptr);
        EXPECT_EQ(grid.getAPCredentials().get_visible(), ap);
        EXPECT_EQ(parts.note->get_visible(), ap);
        EXPECT_FALSE(parts.dhcp->get_visible());
        EXPECT_TRUE(grid.getDeviceBox().get_visible());
        EXPECT_TRUE(grid.getWifiModeBox().get_visible());
        EXPECT_TRUE(grid.getWifiCredentials().get_visible());
    }
}

TEST(WifiGrid, ModeButtonsDriveTheAccessPointPanels) {
    KeyfileDir dir({{kWifiFile, wifiWithMode("mode=infrastructure")}});
    WifiGrid grid;
    WifiModeBox& mode = grid.getWifiModeBox();
    WifiGridParts parts = partsOf(grid);
    ASSERT_NE(parts.note, nullptr);
    ASSERT_NE(parts.dhcp, nullptr);

    struct Step {
        Gtk::CheckButton& button;
        bool ap;
        const char* mode;
    };
    // The order enters access point mode twice and leaves it once for client and once for
    // disabled, so the panels have to disappear on both ways out. The last step moves between two
    // modes that both keep them hidden.
    const std::vector<Step> steps = {
        {mode.getAccessPointButton(), true, "ap"},
        {mode.getClientButton(), false, "infrastructure"},
        {mode.getAccessPointButton(), true, "ap"},
        {mode.getDisabledButton(), false, "disabled"},
        {mode.getClientButton(), false, "infrastructure"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        testsupport::Capture out(1);
        steps[i].button.set_active(true);
        // Unlike the Ethernet buttons, these print nothing when they change.
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(mode.getSelectedMode(), steps[i].mode);
        EXPECT_EQ(grid.getAPCredentials().get_visible(), steps[i].ap);
        EXPECT_EQ(parts.note->get_visible(), steps[i].ap);
        EXPECT_FALSE(parts.dhcp->get_visible());
    }
}

TEST(WifiGrid, BuildTracesOnlyThePathAndNeverThePassword) {
    // The keyfile holds psk=hunter22, and both output streams are compared as a whole, so a
    // password printed to either one fails the test.
    KeyfileDir dir({{kWifiFile, wifiWithMode("mode=ap")}});
    testsupport::Capture out(1);
    testsupport::Capture err(2);
    WifiGrid grid;
    // Both texts are copied before the first check, so that a failure message cannot slip into
    // what is compared.
    const std::string problems = err.text();
    const std::string printed = out.text();
    EXPECT_EQ(problems, "");
    EXPECT_EQ(printed, "Wifi Path: " + dir.path(kWifiFile) + "\n");
    // Shows that the password was really read; otherwise the quiet output would prove nothing.
    EXPECT_EQ(grid.getWifiCredentials().getPassword(), "hunter22");
}

TEST(WifiGrid, Layout) {
    KeyfileDir dir({{kWifiFile, wifiWithMode("mode=ap")}});
    WifiGrid grid;
    WifiGridParts parts = partsOf(grid);
    ASSERT_NE(parts.note, nullptr);
    ASSERT_NE(parts.dhcp, nullptr);
    EXPECT_EQ(parts.note->get_text(), "Below info is only for access points");
    EXPECT_EQ(grid.get_valign(), Gtk::Align::START);
    EXPECT_EQ(grid.get_margin_bottom(), 5);

    EXPECT_EQ(cellOf(grid, grid.getDeviceBox()), (Cell{1, 0, 3, 1}));
    EXPECT_EQ(cellOf(grid, grid.getWifiModeBox()), (Cell{1, 1, 3, 1}));
    EXPECT_EQ(cellOf(grid, grid.getWifiCredentials()), (Cell{1, 2, 3, 1}));
    // The note spans two columns where its neighbours span three. The credentials below it start
    // in row 4 and are two rows high, which is why the DHCP box comes in row 6.
    EXPECT_EQ(cellOf(grid, *parts.note), (Cell{1, 3, 2, 1}));
    EXPECT_EQ(cellOf(grid, grid.getAPCredentials()), (Cell{1, 4, 3, 2}));
    EXPECT_EQ(cellOf(grid, *parts.dhcp), (Cell{1, 6, 3, 1}));
    // Column 0 stays empty from the first row to the last, since the widgets start in column 1.
    for (int row = 0; row <= 6; ++row) {
        EXPECT_EQ(grid.get_child_at(0, row), nullptr) << "row " << row;
    }
    EXPECT_TRUE(grid.getDeviceBox().get_vexpand());
    EXPECT_TRUE(parts.dhcp->get_hexpand());
    EXPECT_FALSE(grid.getWifiCredentials().get_hexpand());
    EXPECT_FALSE(grid.getAPCredentials().get_vexpand());
}

TEST(DHCPBox, YesActiveAndNothingCanBeChanged) {
    KeyfileDir dir({{kWifiFile, wifiWithMode("mode=ap")}});
    WifiGrid grid;
    // The grid gives the box out as a plain Gtk::Box; the cast reaches isBuilt and ensureBuilt.
    auto* dhcp = dynamic_cast<DeferredBox*>(partsOf(grid).dhcp);
    ASSERT_NE(dhcp, nullptr);
    // Never shown, so nothing of it is made until something maps it.
    EXPECT_FALSE(dhcp->isBuilt());
    EXPECT_EQ(dhcp->get_first_child(), nullptr);
    // Has to come before the lookups below: until then the box has no children and nthChild would
    // return null for each of them.
    dhcp->ensureBuilt();
    EXPECT_EQ(dhcp->get_orientation(), Gtk::Orientation::VERTICAL);
    EXPECT_EQ(dhcp->get_margin_start(), 5);

    // Title, frame with the buttons, pool label, pool grid.
    Gtk::Label* title = nthChild<Gtk::Label>(*dhcp, 0);
    Gtk::Frame* frame = nthChild<Gtk::Frame>(*dhcp, 1);
    Gtk::Label* pool = nthChild<Gtk::Label>(*dhcp, 2);
    Gtk::Grid* poolGrid = nthChild<Gtk::Grid>(*dhcp, 3);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(poolGrid, nullptr);
    EXPECT_EQ(title->get_text(), "Enable DHCP");
    EXPECT_EQ(pool->get_text(), "DHCP Pool");

    Gtk::Grid* enableGrid = dynamic_cast<Gtk::Grid*>(frame->get_child());
    ASSERT_NE(enableGrid, nullptr);
    Gtk::CheckButton* yes = childAt<Gtk::CheckButton>(*enableGrid, 0, 0);
    // Column 1 between the buttons is left empty. As the columns are homogeneous, the gap is as
    // wide as a button's column.
    Gtk::CheckButton* no = childAt<Gtk::CheckButton>(*enableGrid, 2, 0);
    ASSERT_NE(yes, nullptr);
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(enableGrid->get_child_at(1, 0), nullptr);
    EXPECT_TRUE(enableGrid->get_column_homogeneous());
    EXPECT_EQ(yes->get_label(), "Yes");
    EXPECT_EQ(no->get_label(), "No");
    EXPECT_TRUE(yes->get_active());
    EXPECT_FALSE(no->get_active());
    // An insensitive button ignores the user but still obeys set_active from code, which is how
    // the group is tested next.
    EXPECT_FALSE(yes->get_sensitive());
    EXPECT_FALSE(no->get_sensitive());
    // "No" shares the group of "Yes".
    no->set_active(true);
    EXPECT_FALSE(yes->get_active());

    // The number is the label's column and its entry sits one to the right: 0 and 1 for the start,
    // 2 and 3 for the end, all in row 0.
    const std::vector<std::pair<int, const char*>> labels = {{0, "Start IP"}, {2, "End IP"}};
    for (const auto& l : labels) {
        Gtk::Label* label = childAt<Gtk::Label>(*poolGrid, l.first, 0);
        Gtk::Entry* entry = childAt<Gtk::Entry>(*poolGrid, l.first + 1, 0);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(label->get_text(), l.second);
        EXPECT_EQ(entry->get_text(), "");
        EXPECT_FALSE(entry->get_sensitive());
    }
}
