// Builds a NetworkManagerWindow over keyfiles in a scratch directory and
// captures what it prints.
#ifndef ORVIK_TESTS_WINDOWTESTSUPPORT_H
#define ORVIK_TESTS_WINDOWTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "connection/ConnectionSettings.h"
#include "window/NetworkManagerWindow.h"

namespace windowtest {

using testsupport::captured;
using testsupport::Output;

// Supplies keyfile texts, a fixture that turns them into a window, and helpers for its widgets and
// pending events. A test calls put() for its files, then open(), and uses win() until TearDown()
// destroys the window. The captured construction output stays in startup for the test to compare,
// and drain() stands in for a running main loop. The addresses and masks in the texts are valid,
// so a test can spoil a single field and expect just that one to be reported.
inline const char* const kStaticEthernet = "[connection]\n"
                                           "id=ethernet\n"
                                           "type=ethernet\n"
                                           "interface-name=eth0\n"
                                           "\n"
                                           "[ipv4]\n"
                                           "address1=192.168.1.10/24,192.168.1.1\n"
                                           "dns=8.8.8.8;8.8.4.4;\n"
                                           "method=manual\n";

inline const char* const kDhcpEthernet = "[connection]\n"
                                         "id=ethernet\n"
                                         "type=ethernet\n"
                                         "interface-name=eth0\n"
                                         "\n"
                                         "[ipv4]\n"
                                         "method=auto\n";

inline const char* const kClientWifi = "[connection]\n"
                                       "id=Orvik\n"
                                       "type=wifi\n"
                                       "interface-name=wlan0\n"
                                       "\n"
                                       "[wifi]\n"
                                       "mode=infrastructure\n"
                                       "ssid=Office\n"
                                       "\n"
                                       "[wifi-security]\n"
                                       "psk=OfficeKey77\n";

// A test searches the output for this psk by its literal text, so a new value has to be changed
// there too.
inline const char* const kAccessPointWifi = "[connection]\n"
                                            "id=Hotspot\n"
                                            "type=wifi\n"
                                            "interface-name=wlan0\n"
                                            "\n"
                                            "[wifi]\n"
                                            "band=bg\n"
                                            "channel=6\n"
                                            "mode=ap\n"
                                            "ssid=OrvikAP\n"
                                            "\n"
                                            "[wifi-security]\n"
                                            "psk=HotspotKey42\n"
                                            "\n"
                                            "[ipv4]\n"
                                            "address1=10.42.0.1/24,10.42.0.1\n"
                                            "method=shared\n";

// A scratch connection directory and a window built over it. Files are
// written first, then open() points the process-wide ConnectionSettings at
// the directory and builds the window, keeping the construction's output.
class WindowFixture : public ::testing::Test {
protected:
    // Returns the full path, which a test can look for in the printed lines.
    std::string put(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        testsupport::writeFile(path, bytes);
        return path;
    }

    void open() {
        // Set before init(), which has to find the new directory. The 1 makes setenv replace the
        // value left by an earlier test in the same process.
        setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", dir.path().c_str(), 1);
        // The instance outlives a single test, so it is set up again on each open(). What this
        // prints is dropped and does not get into startup.
        captured([] { ConnectionSettings::getInstance().init(1); });
        startup = captured([this] { window = std::make_unique<NetworkManagerWindow>(); });
    }

    // Needs open() first: the pointer is null until then, and again after TearDown().
    NetworkManagerWindow& win() { return *window; }

    void TearDown() override { window.reset(); }

    // Declared before window, so it is destroyed after it.
    testsupport::TempDir dir;
    std::unique_ptr<NetworkManagerWindow> window;
    Output startup;
};

// The panels keep their entries private; tests type into them through the
// widget tree, as a user would.
inline Gtk::Entry* entryAt(Gtk::Widget& panel, int column, int row) {
    // The panel's first child must be its grid. The cast gives null for a different widget, and
    // also when the panel has no child.
    auto* grid = dynamic_cast<Gtk::Grid*>(panel.get_first_child());
    if (grid == nullptr) {
        return nullptr;
    }
    // An empty cell and a cell with another kind of widget both give null, so callers must check.
    return dynamic_cast<Gtk::Entry*>(grid->get_child_at(column, row));
}

// Runs what the main loop has pending, and what that queues in turn.
inline void drain() {
    // The null context is the default one, which GTK uses, and FALSE keeps an iteration from
    // blocking. Timers that are not yet due are not waited for.
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

} // namespace windowtest

#endif
