// The Ethernet mode taken from its keyfile at start-up, keyfiles restarted
// from their templates when the selected mode differs, and removal of the
// Wi-Fi keyfile.
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>

#include "WindowTestSupport.h"

using namespace windowtest;

using testsupport::kEthernetTemplate;
using testsupport::kWifiTemplate;

namespace {

// Checks that the keyfile, the selected button and the mode recorded by the window agree. At
// start-up the mode flows from the Ethernet keyfile to the button and on to the window. Later it
// flows back: reconciling compares the stored mode with the selected one and, when they differ,
// replaces the keyfile with a template. Keyfiles must therefore exist before the window opens, and
// the choice must be made before reconciling. The tests follow the window's path as well as the
// files, since both must change together or not at all.
const std::string kDynamicTail = "Ethernet button has changed\n"
                                 "Current Page: 0\n"
                                 "Ethernet dynamic (auto)\n"
                                 "populateEthernetSettingsFromFile called with mode: auto\n"
                                 "ETHERNET_STATIC_MODE constant: manual\n"
                                 "Ethernet mode is dynamic; no manual settings to populate.\n";

// Puts the method in unchanged, so a row can test capital letters or words the window does not
// recognise.
std::string ethernetWithMethod(const std::string& method) {
    return "[connection]\nid=ethernet\ntype=ethernet\n\n[ipv4]\nmethod=" + method + "\n";
}

// The first lines printed once a keyfile was found, with the mode exactly as stored. A file
// without a method leaves nothing after "Retrieved mode: ", and a missing file prints neither
// line.
std::string retrieved(const std::string& mode) {
    return "setSelectedEthernetMode called. Retrieved mode: " + mode +
           "\nETHERNET_STATIC_MODE constant: manual\n";
}

struct StartupCase {
    const char* name;
    // When false, no file is written and the window is expected to print an empty Ethernet path.
    bool hasFile;
    std::string ethernet;
    std::string window; // standard output from the window's first line on
    // Expected standard error: empty for "manual" and "auto", a warning in the rows that fall back
    // to dynamic.
    std::string err;
    // Also the expected visibility of the credentials box, and the opposite of the dynamic
    // button's state.
    bool staticActive;
    // The mode after any fallback, which can differ from the stored word: "Manual" in the file
    // ends as "auto" here.
    std::string mode;
    int height;
};

class EthernetModeAtStartup : public WindowFixture,
                              public ::testing::WithParamInterface<StartupCase> {};

// Compares the complete start-up output, so the order of the steps is checked along with their
// result. The Wi-Fi keyfile is the same in each row, which leaves the Ethernet file as the one
// thing that varies.
TEST_P(EthernetModeAtStartup, SelectsButtonAndReports) {
    const StartupCase& c = GetParam();
    const std::string ethernet = c.hasFile ? put("wired.nmconnection", c.ethernet) : "";
    const std::string wifi = put("office.nmconnection", kClientWifi);
    open();

    // The panels print while the grids are built; the window's own first
    // line is the layout pass of its constructor.
    EXPECT_EQ(startup.out, "Ethernet Path: " + ethernet +
                               "\nEthernet button has changed\nWifi Path: " + wifi +
                               "\nCurrent Page: 0\n" + c.window);
    // Warnings are compared separately from standard output, so a message sent to the wrong stream
    // fails.
    EXPECT_EQ(startup.err, c.err);
    EthernetIPModeBox& modes = win().getEthernetGrid().getEthernetIPModeBox();
    EXPECT_EQ(modes.getStaticButton().get_active(), c.staticActive);
    EXPECT_EQ(modes.getDynamicButton().get_active(), !c.staticActive);
    EXPECT_EQ(win().getSelectedEthernetMode(), c.mode);
    EXPECT_EQ(win().getEthernetGrid().getEthernetCredentialsBox().get_visible(), c.staticActive);
    int width = 0;
    int height = 0;
    win().get_default_size(width, height);
    EXPECT_EQ(width, 525);
    EXPECT_EQ(height, c.height);
}

// The stored word is matched exactly. "Manual" is not "manual", so that row gets the warning, the
// dynamic button and "auto", just as "link-local" and a missing section do. The rows that fall
// back lack the line "Ethernet mode set to dynamic (auto)." that a stored "auto" prints, and a
// missing file has a warning of its own.
INSTANTIATE_TEST_SUITE_P(
    Methods, EthernetModeAtStartup,
    ::testing::Values(
        StartupCase{"Manual", true, kStaticEthernet,
                    retrieved("manual") + "Ethernet mode set to static (manual).\n"
                                          "Ethernet button has changed\n"
                                          "Current Page: 0\n"
                                          "Ethernet static (manual)\n"
                                          "populateEthernetSettingsFromFile called with mode: "
                                          "manual\n"
                                          "ETHERNET_STATIC_MODE constant: manual\n"
                                          "Ethernet mode matches static.\n"
                                          "Read fullEthernetAddress: 192.168.1.10/24,192.168.1.1\n"
                                          "Populated Ethernet settings successfully.\n",
                    "", true, "manual", 475},
        StartupCase{"Auto", true, ethernetWithMethod("auto"),
                    retrieved("auto") + "Ethernet mode set to dynamic (auto).\n" + kDynamicTail, "",
                    false, "auto", 475},
        StartupCase{"CapitalisedManual", true, ethernetWithMethod("Manual"),
                    retrieved("Manual") + kDynamicTail,
                    "Unrecognized Ethernet mode 'Manual'; defaulting to dynamic (auto).\n", false,
                    "auto", 475},
        StartupCase{"OtherWord", true, ethernetWithMethod("link-local"),
                    retrieved("link-local") + kDynamicTail,
                    "Unrecognized Ethernet mode 'link-local'; defaulting to dynamic (auto).\n",
                    false, "auto", 475},
        StartupCase{"NoIpv4Section", true, "[connection]\nid=ethernet\ntype=ethernet\n",
                    retrieved("") + kDynamicTail,
                    "Unrecognized Ethernet mode ''; defaulting to dynamic (auto).\n", false, "auto",
                    475},
        StartupCase{"NoKeyfile", false, "", kDynamicTail,
                    "No ethernet connection file found; defaulting mode to dynamic (auto).\n",
                    false, "auto", 475}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

struct ReconcileCase {
    const char* name;
    // Chooses the Wi-Fi or the Ethernet side throughout the test: reconcile function, label, path
    // and template.
    bool wifi;
    const char* storedName; // nullptr: no keyfile at all
    std::string stored;
    // The stored mode as the window prints it, with its case kept; empty when there is no keyfile.
    std::string storedMode;
    // Chosen through the buttons after start-up, and also the mode the window must have recorded
    // before reconciling.
    std::string select;
    // True exactly where the stored and selected modes differ, which includes having no keyfile.
    bool recreated;
};

// Adds the step between start-up and reconciling: making a choice the way an operator would, so
// that the window learns the mode from its own signal handlers.
class Reconcile : public WindowFixture, public ::testing::WithParamInterface<ReconcileCase> {
protected:
    // The words "manual" and "auto" go to the Ethernet buttons on the page that is current at
    // start-up. Among the remaining words "ap" picks the access point and any other picks the
    // client, so "disabled" cannot be selected through this helper.
    void select(const std::string& mode) {
        captured([&] {
            if (mode == "manual") {
                win().getEthernetGrid().getEthernetIPModeBox().getStaticButton().set_active(true);
            } else if (mode == "auto") {
                win().getEthernetGrid().getEthernetIPModeBox().getDynamicButton().set_active(true);
            } else {
                // A mode is recorded for the current page, so the Wi-Fi page has to come first or
                // the choice would be taken as an Ethernet mode.
                win().getNotebook().set_current_page(1);
                WifiModeBox& modes = win().getWifiGrid().getWifiModeBox();
                (mode == "ap" ? modes.getAccessPointButton() : modes.getClientButton())
                    .set_active(true);
            }
        });
    }
};

// Checks the report line first and then the files. The row from "manual" to "auto" must print
// "existing ethernet mode: manual selected mode: auto", replace wired.nmconnection with
// ethernet.nmconnection and move the window's path to the new file.
TEST_P(Reconcile, RestartsFromTemplateExactlyWhenModesDiffer) {
    const ReconcileCase& c = GetParam();
    const std::string stored = c.storedName ? put(c.storedName, c.stored) : "";
    open();
    select(c.select);
    // Stops here if the choice did not reach the window, because the reconcile results would then
    // say nothing about the intended pair of modes.
    ASSERT_EQ(c.wifi ? win().getSelectedWifiMode() : win().getSelectedEthernetMode(), c.select);

    bool ok = false;
    const Output o = captured([&] {
        ok = c.wifi ? win().reconcileWifiFileWithMode() : win().reconcileEthernetFileWithMode();
    });

    EXPECT_TRUE(ok);
    const std::string label = c.wifi ? "existing wifi mode: " : "existing ethernet mode: ";
    // Takes just the first line with its newline. If there is no newline at all, npos plus one
    // wraps to 0 and the empty text fails the comparison.
    EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1),
              label + c.storedMode + " selected mode: " + c.select + "\n");

    // A template goes to a fixed name in the same directory, whatever the old keyfile was called.
    const std::string fresh = dir.file(c.wifi ? "wlan0.nmconnection" : "ethernet.nmconnection");
    const std::string& windowPath =
        c.wifi ? win().getWindowWifiPath() : win().getWindowEthernetPath();
    if (c.recreated) {
        // The whole text must equal the template, so no setting from the old keyfile may carry
        // over.
        EXPECT_EQ(testsupport::readFile(fresh), c.wifi ? kWifiTemplate : kEthernetTemplate);
        EXPECT_EQ(windowPath, fresh);
        // The old file must be gone unless the template took its name. In the
        // EthernetDefaultNameOverwritten row both paths are equal, so the file is replaced in
        // place and has to exist.
        if (!stored.empty() && stored != fresh) {
            EXPECT_FALSE(testsupport::exists(stored));
        }
    } else {
        EXPECT_EQ(testsupport::readFile(stored), c.stored);
        EXPECT_EQ(windowPath, stored);
        // Holds because none of the rows that keep their file stores it under a template's name.
        EXPECT_FALSE(testsupport::exists(fresh));
    }
}

// Equal modes keep the file and different modes restart it. The row storing "AP" with "ap"
// selected counts as different because case matters, so that keyfile is replaced although the
// words look alike.
INSTANTIATE_TEST_SUITE_P(
    Table, Reconcile,
    ::testing::Values(ReconcileCase{"EthernetSameMode", false, "wired.nmconnection",
                                    kStaticEthernet, "manual", "manual", false},
                      ReconcileCase{"EthernetStaticToDhcp", false, "wired.nmconnection",
                                    kStaticEthernet, "manual", "auto", true},
                      ReconcileCase{"EthernetNoKeyfile", false, nullptr, "", "", "auto", true},
                      ReconcileCase{"EthernetDefaultNameOverwritten", false,
                                    "ethernet.nmconnection", kDhcpEthernet, "auto", "manual", true},
                      ReconcileCase{"WifiSameMode", true, "office.nmconnection", kClientWifi,
                                    "infrastructure", "infrastructure", false},
                      ReconcileCase{"WifiAccessPointToClient", true, "hotspot.nmconnection",
                                    kAccessPointWifi, "ap", "infrastructure", true},
                      ReconcileCase{"WifiStoredModeIsCaseSensitive", true, "hotspot.nmconnection",
                                    "[connection]\ntype=wifi\n\n[wifi]\nmode=AP\n", "AP", "ap",
                                    true},
                      ReconcileCase{"WifiAccessPointKept", true, "hotspot.nmconnection",
                                    kAccessPointWifi, "ap", "ap", false}),
    [](const ::testing::TestParamInfo<ReconcileCase>& info) {
        return std::string(info.param.name);
    });

class ModeStateTest : public WindowFixture {};

// A directory standing where the template must go makes the template
// impossible to write, even for root.
TEST_F(ModeStateTest, FailedTemplateKeepsTheOldKeyfile) {
    // Both keyfiles hold a mode that differs from the one selected below, so both reconcile calls
    // really have to write a template.
    const std::string ethernet = put("wired.nmconnection", kStaticEthernet);
    const std::string wifi = put("hotspot.nmconnection", kAccessPointWifi);
    open();
    captured([&] {
        win().getEthernetGrid().getEthernetIPModeBox().getDynamicButton().set_active(true);
        win().getNotebook().set_current_page(1);
        win().getWifiGrid().getWifiModeBox().getClientButton().set_active(true);
    });

    // Both start as true, so a false afterwards can come only from the calls.
    bool ethernetOk = true;
    bool wifiOk = true;
    {
        // No room for a template: a full disk.
        void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        // The limit applies to the whole process. A write beyond it raises SIGXFSZ, which ends the
        // process by default; with the signal ignored, the write fails with an error the program
        // can handle.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Just the soft limit is lowered. The hard limit stays, so the process can raise the soft
        // one again without special rights.
        small.rlim_cur = 16;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        ethernetOk = win().reconcileEthernetFileWithMode();
        wifiOk = win().reconcileWifiFileWithMode();
        // Restored before the expectations run, so that other files the process writes are no
        // longer cut off at 16 bytes.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }

    EXPECT_FALSE(ethernetOk);
    EXPECT_FALSE(wifiOk);
    // Content and path must both survive a failed write, so giving up the old keyfile has to
    // depend on the template having been written.
    EXPECT_EQ(testsupport::readFile(ethernet), kStaticEthernet);
    EXPECT_EQ(testsupport::readFile(wifi), kAccessPointWifi);
    EXPECT_EQ(win().getWindowEthernetPath(), ethernet);
    EXPECT_EQ(win().getWindowWifiPath(), wifi);
}

// Returns a set because directory iteration has no fixed order. Subdirectories are listed by name
// but not entered.
std::set<std::string> filesIn(const std::string& path) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Removal does three things together: it deletes the file, puts the stored values back into the
// entries and clears the window's path.
TEST_F(ModeStateTest, RemovingWifiKeyfileRestoresEntriesAndForgetsPath) {
    put("wired.nmconnection", kStaticEthernet);
    const std::string wifi = put("office.nmconnection", kClientWifi);
    open();
    WifiCredentials& credentials = win().getWifiGrid().getWifiCredentials();
    Gtk::Entry* ssid = entryAt(credentials, 1, 0);
    Gtk::Entry* password = entryAt(credentials, 3, 0);
    // Fatal, because both pointers are used right after this.
    ASSERT_TRUE(ssid && password);
    // Typed text that differs from the stored values, so finding "Office" again proves a reset and
    // not merely an untouched entry.
    ssid->set_text("Typed");
    password->set_text("typed-secret");

    const Output o = captured([&] { win().removeWifiSettingsFile(); });

    EXPECT_EQ(o.out, "Removing existing Wi-Fi settings file at " + wifi +
                         "\nResetting Wifi Credentials\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(credentials.getSsid().raw(), "Office");
    EXPECT_EQ(credentials.getPassword().raw(), "OfficeKey77");
    EXPECT_FALSE(testsupport::exists(wifi));
    EXPECT_EQ(win().getWindowWifiPath(), "");
    // The shared settings object still names the deleted file while the window's path is empty. A
    // path from getWifiPath is therefore no proof that the file exists.
    EXPECT_EQ(ConnectionSettings::getInstance().getWifiPath(), wifi);
    // Comparing the whole directory shows that the Ethernet keyfile stayed and that nothing new
    // was left behind.
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"wired.nmconnection"}));
}

TEST_F(ModeStateTest, RemovingWithoutWifiKeyfileDeletesNothing) {
    put("wired.nmconnection", kStaticEthernet);
    // Has a Wi-Fi line inside but not a keyfile's name; the window must not adopt it, as the empty
    // path below confirms.
    put("notes.txt", "type=wifi\n");
    open();
    ASSERT_EQ(win().getWindowWifiPath(), "");

    const Output o = captured([&] { win().removeWifiSettingsFile(); });

    // The same two lines appear without a keyfile, with nothing after "at ", so this output does
    // not tell whether a file was deleted.
    EXPECT_EQ(o.out, "Removing existing Wi-Fi settings file at \nResetting Wifi Credentials\n");
    EXPECT_EQ(win().getWifiGrid().getWifiCredentials().getSsid().raw(), "");
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"notes.txt", "wired.nmconnection"}));
}

} // namespace
