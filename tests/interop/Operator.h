// Drives a NetworkManagerWindow built in process over a scratch connection
// directory the way an operator does: choose the tab and the mode with the
// buttons, type into the entries, then run the save step of that tab.
#ifndef ORVIK_TESTS_INTEROP_OPERATOR_H
#define ORVIK_TESTS_INTEROP_OPERATOR_H

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "connection/ConnectionSettings.h"
#include "window/NetworkManagerWindow.h"

namespace op {

using testsupport::captured;
using testsupport::Output;

// Points the process-wide settings at dir (debug mode) and builds the window.
// These are the debug-mode start's own steps; what the program does before
// them (the display check, the application's registration, the signals)
// reads and writes no keyfile, so for the directory and the window's contents
// this is the program's start. The end-to-end tests run the program itself.
inline std::unique_ptr<NetworkManagerWindow> openWindow(const std::string& dir,
                                                        Output* startup = nullptr) {
    setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", dir.c_str(), 1);
    std::unique_ptr<NetworkManagerWindow> window;
    Output o = captured([&] {
        ConnectionSettings::getInstance().init(1);
        window = std::make_unique<NetworkManagerWindow>();
    });
    if (startup != nullptr) {
        *startup = o;
    }
    return window;
}

// The panels keep their entries private: reach them through the widget tree.
inline Gtk::Entry& entryAt(Gtk::Widget& panel, int column, int row) {
    auto* grid = dynamic_cast<Gtk::Grid*>(panel.get_first_child());
    Gtk::Entry* entry =
        grid == nullptr ? nullptr : dynamic_cast<Gtk::Entry*>(grid->get_child_at(column, row));
    if (entry == nullptr) {
        ADD_FAILURE() << "no entry at column " << column << ", row " << row;
        static Gtk::Entry dummy;
        return dummy;
    }
    return *entry;
}

struct Wifi {
    std::string mode; // "infrastructure", "ap" or "disabled"
    std::string ssid{};
    std::string password{};
    std::string ip{};
    std::string mask{};
    std::string channel = "0"; // "0" is "Auto"
};

struct Ethernet {
    std::string mode; // "manual" or "auto"
    std::string ip{};
    std::string mask{};
    std::string gateway{};
    std::string dns{};
};

inline void enterWifi(NetworkManagerWindow& w, const Wifi& in) {
    w.getNotebook().set_current_page(1);
    WifiModeBox& modes = w.getWifiGrid().getWifiModeBox();
    Gtk::CheckButton& button = in.mode == "ap"               ? modes.getAccessPointButton()
                               : in.mode == "infrastructure" ? modes.getClientButton()
                                                             : modes.getDisabledButton();
    button.set_active(true);
    EXPECT_EQ(w.getSelectedWifiMode(), in.mode) << "the mode button did not select the mode";
    WifiCredentials& credentials = w.getWifiGrid().getWifiCredentials();
    entryAt(credentials, 1, 0).set_text(in.ssid);
    entryAt(credentials, 3, 0).set_text(in.password);
    if (in.mode == "ap") {
        APCredentials& ap = w.getWifiGrid().getAPCredentials();
        ap.setIpAddress(in.ip);
        ap.setSubnetMask(in.mask);
        ap.setChannel(in.channel);
    }
}

inline void enterEthernet(NetworkManagerWindow& w, const Ethernet& in) {
    w.getNotebook().set_current_page(0);
    EthernetIPModeBox& modes = w.getEthernetGrid().getEthernetIPModeBox();
    (in.mode == "manual" ? modes.getStaticButton() : modes.getDynamicButton()).set_active(true);
    EXPECT_EQ(w.getSelectedEthernetMode(), in.mode) << "the mode button did not select the mode";
    if (in.mode == "manual") {
        EthernetCredentialsBox& c = w.getEthernetGrid().getEthernetCredentialsBox();
        c.setIpAddress(in.ip);
        c.setSubnetMask(in.mask);
        c.setGateway(in.gateway);
        c.setDnsServer(in.dns);
    }
}

// A handler on a private PATH that appends its arguments, one per line, to
// the log file, with an "END" line closing each call.
class FakeHandler {
public:
    FakeHandler() {
        const std::string bin = dir_.file("bin");
        std::string mk = "mkdir -p '" + bin + "'";
        EXPECT_EQ(std::system(mk.c_str()), 0);
        log_ = dir_.file("calls.log");
        const std::string script = bin + "/orvik-network-permissions-handler";
        testsupport::writeFile(script, "#!/bin/sh\n"
                                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >>'" +
                                           log_ +
                                           "'\n"
                                           "echo END >>'" +
                                           log_ + "'\n");
        std::string ch = "chmod 755 '" + script + "'";
        EXPECT_EQ(std::system(ch.c_str()), 0);
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
    }
    ~FakeHandler() { setenv("PATH", oldPath_.c_str(), 1); }
    FakeHandler(const FakeHandler&) = delete;
    FakeHandler& operator=(const FakeHandler&) = delete;

    std::string log() const { return testsupport::readFile(log_); }
    const std::string& logPath() const { return log_; }

private:
    testsupport::TempDir dir_;
    std::string log_;
    std::string oldPath_;
};

} // namespace op

#endif
