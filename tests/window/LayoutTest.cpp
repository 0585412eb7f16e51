// Widget tree, page and mode dependent visibility, default sizes, and the exit
// button.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Builds the program's window on keyfiles written beforehand and compares widgets, recorded modes
// and printed text with fixed expectations. The tests write their keyfiles before opening the
// window, because the start-up state comes from those files. An action then goes through a button,
// the notebook or a direct call, and the text it prints shows how many layout passes ran and in
// what order. The current page and the recorded mode of each page decide together which panels end
// up visible, so tests that act on the Wi-Fi page switch to it first.
class LayoutTest : public WindowFixture {};

// The text each button shows, without a mnemonic mark.
std::vector<std::string> childLabels(Gtk::Widget& box) {
    // A child that is not a button holding a label is recorded as "?" instead of being skipped.
    // The count and positions still match the box, so an unexpected widget makes the comparison
    // fail.
    std::vector<std::string> labels;
    for (auto* child = box.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        auto* button = dynamic_cast<Gtk::Button*>(child);
        auto* label = button != nullptr ? dynamic_cast<Gtk::Label*>(button->get_child()) : nullptr;
        labels.push_back(label != nullptr ? label->get_text().raw() : "?");
    }
    return labels;
}

TEST_F(LayoutTest, BuildsTheWindowWithTwoTabsAndTwoButtons) {
    put("wired.nmconnection", kStaticEthernet);
    put("office.nmconnection", kClientWifi);
    open();

    EXPECT_EQ(win().get_title(), "Orvik Network Manager");
    EXPECT_FALSE(win().get_resizable());

    Gtk::Notebook& notebook = win().getNotebook();
    // Fatal, because the page comparisons below mean nothing with another number of tabs.
    ASSERT_EQ(notebook.get_n_pages(), 2);
    EXPECT_EQ(notebook.get_nth_page(0), &win().getEthernetGrid());
    EXPECT_EQ(notebook.get_nth_page(1), &win().getWifiGrid());
    EXPECT_EQ(notebook.get_tab_label_text(win().getEthernetGrid()), "Ethernet");
    EXPECT_EQ(notebook.get_tab_label_text(win().getWifiGrid()), "Wifi");
    EXPECT_EQ(notebook.get_tab_pos(), Gtk::PositionType::TOP);
    EXPECT_TRUE(notebook.get_hexpand() && notebook.get_vexpand());

    // The cast gives null when the window's child is not a box, and the assertion then ends the
    // test before the pointer is used.
    auto* mainBox = dynamic_cast<Gtk::Box*>(win().get_child());
    ASSERT_NE(mainBox, nullptr);
    EXPECT_EQ(mainBox->get_orientation(), Gtk::Orientation::VERTICAL);
    EXPECT_EQ(mainBox->get_spacing(), 1);
    EXPECT_EQ(mainBox->get_margin_start(), 5);
    EXPECT_EQ(mainBox->get_first_child(), &notebook);

    // Reached as the notebook's next sibling, so this also fixes the order in the main box: tabs
    // first, buttons directly after them.
    auto* buttonBox = dynamic_cast<Gtk::Box*>(notebook.get_next_sibling());
    ASSERT_NE(buttonBox, nullptr);
    EXPECT_EQ(buttonBox->get_spacing(), 50);
    EXPECT_EQ(buttonBox->get_halign(), Gtk::Align::CENTER);
    EXPECT_EQ(childLabels(*buttonBox),
              (std::vector<std::string>{"Save And Exit", "Exit Without Saving"}));
    // The label comparison above works on text without the mnemonic mark, so the underline setting
    // has to be checked on the buttons themselves.
    EXPECT_TRUE(win().getSaveButton().get_use_underline());
    EXPECT_TRUE(win().getExitButton().get_use_underline());
}

// One row of the page × mode table: the page made current first, the visibility
// the panels have before the call, and what the call must leave behind.
struct ModeCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // characters that GoogleTest accepts.
    const char* name;
    guint page;
    std::string mode;
    std::string lines; // printed after "Current Page: <page>"
    // The mode recorded for Ethernet after the call. Only the current page's mode is replaced, and
    // the word is stored as given: "ap" on page 0 is recorded here and leaves the Wi-Fi mode at
    // "infrastructure".
    std::string ethernetMode;
    std::string wifiMode;
    // Visibility given to the access point panel before the call. It matters on the Wi-Fi page,
    // where some modes leave that panel as they find it.
    bool apBefore;
    // Expected after the call. The test first sets the opposite, so a call that leaves the box
    // alone fails.
    bool ethernetCredentials;
    bool ethernetPanels; // device and mode panels
    bool wifiCredentials;
    bool wifiPanels; // device and mode panels
    // Expected after the call. On page 1 "ap" shows the panel, while "infrastructure" and
    // "disabled" keep the earlier state: the two client rows start from true and false and end
    // with the same values. On page 0 the panel is hidden even when it was visible before.
    bool ap;
    int height;
};

// Combines the window fixture with a table row, so each row gets its own window and no visibility
// carries over from one case to the next.
class UpdateLayoutForMode : public WindowFixture, public ::testing::WithParamInterface<ModeCase> {};

// Starts from "manual" and "infrastructure", puts the panels in a known state, makes one call and
// checks everything that call may touch. For the EthernetAuto row the Ethernet credentials are
// shown first, and the call must hide them, record "auto" and leave the Wi-Fi mode alone.
TEST_P(UpdateLayoutForMode, SwitchesPanelsRecordsModeAndSizesWindow) {
    const ModeCase& c = GetParam();
    put("wired.nmconnection", kStaticEthernet);
    put("office.nmconnection", kClientWifi);
    open();
    // The handler is called directly with the page number. Its own output is captured and dropped
    // so that it cannot mix with the text checked below.
    captured([&] { win().onSwitchPage(nullptr, c.page); });
    EthernetGrid& eth = win().getEthernetGrid();
    WifiGrid& wifi = win().getWifiGrid();
    // Must come after the page switch, whose layout pass could otherwise overwrite these prepared
    // values.
    eth.getEthernetCredentialsBox().set_visible(!c.ethernetCredentials);
    wifi.getAPCredentials().set_visible(c.apBefore);

    const Output o = captured([&] { win().updateLayoutForMode(c.mode); });

    // For the EthernetManual row this expects "Current Page: 0" followed by "Ethernet static
    // (manual)". The Wi-Fi rows have no mode line, so the page line stands alone there.
    EXPECT_EQ(o.out, "Current Page: " + std::to_string(c.page) + "\n" + c.lines);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(win().getSelectedEthernetMode(), c.ethernetMode);
    EXPECT_EQ(win().getSelectedWifiMode(), c.wifiMode);
    EXPECT_EQ(eth.getEthernetCredentialsBox().get_visible(), c.ethernetCredentials);
    EXPECT_EQ(eth.getEthernetDeviceBox().get_visible(), c.ethernetPanels);
    EXPECT_EQ(eth.getEthernetIPModeBox().get_visible(), c.ethernetPanels);
    EXPECT_EQ(wifi.getWifiCredentials().get_visible(), c.wifiCredentials);
    EXPECT_EQ(wifi.getDeviceBox().get_visible(), c.wifiPanels);
    EXPECT_EQ(wifi.getWifiModeBox().get_visible(), c.wifiPanels);
    EXPECT_EQ(wifi.getAPCredentials().get_visible(), c.ap);
    int width = 0;
    int height = 0;
    win().get_default_size(width, height);
    EXPECT_EQ(width, 525);
    EXPECT_EQ(height, c.height);
}

// Start: Ethernet "manual" from the keyfile, Wi-Fi "infrastructure".
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateLayoutForMode,
    ::testing::Values(ModeCase{"EthernetManual", 0, "manual", "Ethernet static (manual)\n",
                               "manual", "infrastructure", true, true, true, false, false, false,
                               475},
                      ModeCase{"EthernetAuto", 0, "auto", "Ethernet dynamic (auto)\n", "auto",
                               "infrastructure", true, false, true, false, false, false, 475},
                      ModeCase{"EthernetPageTakesWifiWord", 0, "ap", "", "ap", "infrastructure",
                               true, true, true, false, false, false, 475},
                      ModeCase{"WifiAccessPoint", 1, "ap", "", "manual", "ap", false, false, false,
                               true, true, true, 475},
                      ModeCase{"WifiClientKeepsAccessPointPanel", 1, "infrastructure", "", "manual",
                               "infrastructure", true, false, false, true, true, true, 475},
                      ModeCase{"WifiClientKeepsHiddenAccessPointPanel", 1, "infrastructure", "",
                               "manual", "infrastructure", false, false, false, true, true, false,
                               475},
                      ModeCase{"WifiDisabled", 1, "disabled", "", "manual", "disabled", true, false,
                               false, false, true, true, 475},
                      ModeCase{"WifiPageTakesEthernetWord", 1, "manual", "", "manual", "manual",
                               false, false, false, false, true, false, 475}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// Goes through the notebook, so the switch signal must reach the window's handler. Each page is
// then laid out from its own recorded mode: "ap" from the hotspot keyfile and "manual" from the
// wired one.
TEST_F(LayoutTest, TabSwitchesFollowTheModeOfEachPage) {
    put("wired.nmconnection", kStaticEthernet);
    put("hotspot.nmconnection", kAccessPointWifi);
    open();
    EthernetGrid& eth = win().getEthernetGrid();
    WifiGrid& wifi = win().getWifiGrid();
    int width = 0;
    int height = 0;

    Output o = captured([&] { win().getNotebook().set_current_page(1); });
    EXPECT_EQ(o.out, "Switched to tab with index 1\nCurrent Page: 1\n");
    EXPECT_EQ(win().getCurrentPage(), 1);
    EXPECT_TRUE(wifi.getAPCredentials().get_visible());
    EXPECT_TRUE(wifi.getDeviceBox().get_visible() && wifi.getWifiModeBox().get_visible() &&
                wifi.getWifiCredentials().get_visible());
    // The negated "or" demands that none of the three panels is visible; a single leftover
    // Ethernet panel fails the check.
    EXPECT_FALSE(eth.getEthernetCredentialsBox().get_visible() ||
                 eth.getEthernetDeviceBox().get_visible() ||
                 eth.getEthernetIPModeBox().get_visible());
    win().get_default_size(width, height);
    EXPECT_EQ(height, 475);

    // The way back checks that leaving Wi-Fi also hides the access point panel, and that the
    // Ethernet mode survived the visit to the other tab.
    o = captured([&] { win().getNotebook().set_current_page(0); });
    EXPECT_EQ(o.out, "Switched to tab with index 0\nCurrent Page: 0\nEthernet static (manual)\n");
    EXPECT_EQ(win().getCurrentPage(), 0);
    EXPECT_FALSE(wifi.getAPCredentials().get_visible() || wifi.getDeviceBox().get_visible() ||
                 wifi.getWifiModeBox().get_visible() || wifi.getWifiCredentials().get_visible());
    EXPECT_TRUE(eth.getEthernetCredentialsBox().get_visible() &&
                eth.getEthernetDeviceBox().get_visible() &&
                eth.getEthernetIPModeBox().get_visible());
    win().get_default_size(width, height);
    EXPECT_EQ(height, 475);
}

// Covers both ways into the layout code with a page that has no case. refreshLayout complains on
// standard error, updateLayoutForMode prints just the page line, and neither may alter panels,
// modes or size.
TEST_F(LayoutTest, UnknownPageIsReportedAndChangesNothing) {
    put("wired.nmconnection", kDhcpEthernet);
    put("office.nmconnection", kClientWifi);
    open();

    // The tabs have indexes 0 and 1, so 2 is the first number out of range. The handler still
    // stores it, which is what sets up the calls below.
    Output o = captured([&] { win().onSwitchPage(nullptr, 2); });
    EXPECT_EQ(o.out, "Switched to tab with index 2\n");
    EXPECT_EQ(win().getCurrentPage(), 2);

    EthernetGrid& eth = win().getEthernetGrid();
    WifiGrid& wifi = win().getWifiGrid();
    // One list serves both snapshots, so an index means the same panel in each and the vectors can
    // be compared directly.
    const std::vector<Gtk::Widget*> panels{
        &eth.getEthernetCredentialsBox(), &eth.getEthernetDeviceBox(), &eth.getEthernetIPModeBox(),
        &wifi.getAPCredentials(),         &wifi.getDeviceBox(),        &wifi.getWifiModeBox(),
        &wifi.getWifiCredentials()};
    std::vector<bool> before;
    for (auto* panel : panels) {
        before.push_back(panel->get_visible());
    }
    // Differs from the usual 525 by 475, so an unwanted resize cannot go unnoticed.
    win().set_default_size(111, 222);

    o = captured([&] { win().refreshLayout(); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Unknown notebook page: 2\n");
    o = captured([&] { win().updateLayoutForMode("manual"); });
    EXPECT_EQ(o.out, "Current Page: 2\n");
    EXPECT_EQ(o.err, "");

    std::vector<bool> after;
    for (auto* panel : panels) {
        after.push_back(panel->get_visible());
    }
    EXPECT_EQ(after, before);
    // The call passed "manual", so "auto" here proves that the word was not stored for an unknown
    // page.
    EXPECT_EQ(win().getSelectedEthernetMode(), "auto");
    EXPECT_EQ(win().getSelectedWifiMode(), "infrastructure");
    int width = 0;
    int height = 0;
    win().get_default_size(width, height);
    EXPECT_EQ(width, 111);
    EXPECT_EQ(height, 222);
}

// Changing the choice makes both buttons report, and each report runs a full layout pass. The pass
// for the deselected button comes first and briefly lays out the old mode; the last pass decides
// the final state.
TEST_F(LayoutTest, DeselectedEthernetButtonReportsBeforeSelectedOne) {
    put("wired.nmconnection", kStaticEthernet);
    open();
    // If the dynamic button were already active, setting it would change nothing and print
    // nothing.
    ASSERT_TRUE(win().getEthernetGrid().getEthernetIPModeBox().getStaticButton().get_active());

    const Output o = captured([&] {
        win().getEthernetGrid().getEthernetIPModeBox().getDynamicButton().set_active(true);
    });

    // Two blocks, static and then dynamic. In the opposite order the window would end up recording
    // "manual" while the dynamic button is active.
    EXPECT_EQ(o.out, "Ethernet button has changed\nCurrent Page: 0\nEthernet static (manual)\n"
                     "Ethernet button has changed\nCurrent Page: 0\nEthernet dynamic (auto)\n");
    EXPECT_EQ(win().getSelectedEthernetMode(), "auto");
    EXPECT_FALSE(win().getEthernetGrid().getEthernetCredentialsBox().get_visible());
    int width = 0;
    int height = 0;
    win().get_default_size(width, height);
    EXPECT_EQ(height, 475);
}

TEST_F(LayoutTest, ClientAfterDisabledHidesThenShowsCredentials) {
    put("wired.nmconnection", kDhcpEthernet);
    // No Wi-Fi profile starts on "Disabled".
    open();
    ASSERT_EQ(win().getSelectedWifiMode(), "disabled");
    // The page must be current before the button is used, because a layout pass works on the
    // current page.
    captured([&] { win().getNotebook().set_current_page(1); });
    WifiCredentials& credentials = win().getWifiGrid().getWifiCredentials();
    // The sequence recorded below depends on starting from a hidden box.
    ASSERT_FALSE(credentials.get_visible());

    // Collects the value after each change notification. The end state alone would not reveal that
    // the box is hidden once on the way.
    std::vector<bool> seen;
    auto watch = credentials.property_visible().signal_changed().connect(
        [&] { seen.push_back(credentials.get_visible()); });
    const Output o =
        captured([&] { win().getWifiGrid().getWifiModeBox().getClientButton().set_active(true); });
    // The callback holds a reference to the local vector, and the window outlives this test body.
    // A later visibility change would otherwise write to a destroyed object.
    watch.disconnect();

    EXPECT_EQ(o.out, "Current Page: 1\nCurrent Page: 1\n");
    // From hidden, the box is shown, hidden again and finally shown. The output has two layout
    // passes, one for each button that changed.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(credentials.get_visible());
    EXPECT_EQ(win().getSelectedWifiMode(), "infrastructure");
}

// A mode the form cannot show: no mode chosen, no credentials, the line
// naming the stored mode; the first choice the operator makes lays out the
// page as usual.
TEST_F(LayoutTest, StoredModeTheFormCannotShowChoosesNothing) {
    put("wired.nmconnection", kDhcpEthernet);
    // The mode "adhoc" matches none of the three choices: disabled, client or access point.
    put("plain.nmconnection", "[connection]\ntype=wifi\n\n[wifi]\nmode=adhoc\nssid=Lab\n");
    open();
    // An empty string is the recorded mode while no button is chosen, which is distinct from
    // "disabled", the mode without a Wi-Fi keyfile.
    EXPECT_EQ(win().getSelectedWifiMode(), "");
    captured([&] { win().getNotebook().set_current_page(1); });
    WifiGrid& wifi = win().getWifiGrid();
    WifiModeBox& modes = wifi.getWifiModeBox();
    EXPECT_FALSE(modes.getDisabledButton().get_active() || modes.getClientButton().get_active() ||
                 modes.getAccessPointButton().get_active());
    EXPECT_TRUE(modes.getStoredModeNote().get_visible());
    EXPECT_FALSE(wifi.getWifiCredentials().get_visible());
    EXPECT_FALSE(wifi.getAPCredentials().get_visible());

    // One pass and not two, because no other button was active and so none reports being
    // deselected.
    const Output o = captured([&] { modes.getClientButton().set_active(true); });
    EXPECT_EQ(o.out, "Current Page: 1\n");
    EXPECT_TRUE(wifi.getWifiCredentials().get_visible());
    EXPECT_FALSE(modes.getStoredModeNote().get_visible());
    EXPECT_EQ(win().getSelectedWifiMode(), "infrastructure");
}

// Puts a small script under the handler's name at the front of PATH, clicks the exit button and
// reads back the arguments the script received. The keyfiles must stay exactly as they were.
TEST_F(LayoutTest, ExitWithoutSavingSendsRollbackAndHidesTheWindow) {
    const std::string ethernet = put("wired.nmconnection", kStaticEthernet);
    const std::string wifi = put("office.nmconnection", kClientWifi);
    testsupport::TempDir tools;
    const std::string record = tools.file("argv");
    const std::string handler = tools.file("orvik-network-permissions-handler");
    // The script writes the argument count and then each argument on its own line, so an extra or
    // missing argument shows up in the record.
    testsupport::writeFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + "'\n");
    chmod(handler.c_str(), 0755);
    // Copied into a string before setenv runs, since the pointer from getenv may no longer be
    // valid once the variable changes.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (tools.path() + ":" + oldPath).c_str(), 1);
    open();
    // Shown first, so that the hidden window at the end is the result of the click.
    win().set_visible(true);

    // Emitting the signal runs the connected handlers before it returns, so their output falls
    // inside the capture.
    const Output o =
        captured([&] { g_signal_emit_by_name(win().getExitButton().gobj(), "clicked"); });
    setenv("PATH", oldPath.c_str(), 1);

    // The handler child is never reaped by the program; the test does it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to ten seconds for the record, in steps of 10 ms. WNOHANG keeps waitpid from
    // blocking, so the deadline is respected.
    while (!testsupport::exists(record) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        waitpid(-1, &status, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    // Blocks until no child is left. The shell creates the record file before printf fills it, so
    // reading as soon as the file exists could find it empty.
    while (waitpid(-1, &status, 0) > 0) {
    }

    EXPECT_EQ(testsupport::readFile(record), "1\nrollback\n");
    EXPECT_NE(o.out.find("Closing program without saving\n"), std::string::npos);
    EXPECT_FALSE(win().get_visible());
    EXPECT_EQ(testsupport::readFile(ethernet), kStaticEthernet);
    EXPECT_EQ(testsupport::readFile(wifi), kClientWifi);
}

} // namespace
