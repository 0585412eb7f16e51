// The Wi-Fi tab's device, mode, access-point and DHCP panels make their
// widgets only when first shown or read. The operator must see exactly what a window whose panels were all
// made at start shows: both tabs, in every mode, pixel for pixel.
#include <gsk/gsk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "panels/DeferredBox.h"

using namespace windowtest;

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<guchar> bytes;
    bool operator==(const Picture& o) const {
        return width == o.width && height == o.height && bytes == o.bytes;
    }
};

// One frame painted after everything pending has run.
void paintOnce(Gtk::Window& window) {
    drain();
    bool painted = false;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    const gulong id = g_signal_connect(
        clock, "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
        &painted);
    window.queue_draw();
    while (!painted) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_signal_handler_disconnect(clock, id);
    drain();
}

// Until the window has been laid out and painted after the last change. A
// new size comes back from the display server, so the size must hold over
// two frames in a row.
void settle(Gtk::Window& window) {
    paintOnce(window);
    for (int frame = 0; frame < 20; ++frame) {
        const int width = window.get_width();
        const int height = window.get_height();
        paintOnce(window);
        if (window.get_width() == width && window.get_height() == height) {
            return;
        }
    }
}

// What the window shows now, drawn by the software renderer the device uses.
Picture picture(Gtk::Window& window) {
    settle(window);
    Picture result;
    result.width = window.get_width();
    result.height = window.get_height();
    GtkSnapshot* snapshot = gtk_snapshot_new();
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), result.width, result.height);
    g_object_unref(paintable);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node == nullptr) {
        return result;
    }
    GskRenderer* renderer = gsk_cairo_renderer_new();
    GError* error = nullptr;
    EXPECT_TRUE(gsk_renderer_realize(renderer, nullptr, &error))
        << (error != nullptr ? error->message : "");
    graphene_rect_t viewport;
    graphene_rect_init(&viewport, 0, 0, result.width, result.height);
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    result.bytes.resize(static_cast<size_t>(width) * height * 4);
    gdk_texture_download(texture, result.bytes.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    gsk_renderer_unrealize(renderer);
    g_object_unref(renderer);
    gsk_render_node_unref(node);
    return result;
}

DeferredBox& dhcpPanelOf(NetworkManagerWindow& window) {
    return dynamic_cast<DeferredBox&>(*window.getWifiGrid().get_child_at(1, 6));
}

// The panels of the Wi-Fi tab that wait until they are needed.
std::vector<DeferredBox*> deferredPanelsOf(NetworkManagerWindow& window) {
    WifiGrid& grid = window.getWifiGrid();
    return {&grid.getDeviceBox(), &grid.getWifiModeBox(), &grid.getAPCredentials(),
            &dhcpPanelOf(window)};
}

struct Profiles {
    const char* name;
    const char* ethernet;
    const char* wifi; // nullptr: no Wi-Fi profile, shown as disabled
};

void PrintTo(const Profiles& p, std::ostream* os) {
    *os << p.name;
}

class DeferredPanelsTest : public WindowFixture, public ::testing::WithParamInterface<Profiles> {
protected:
    void openWith(const Profiles& p) {
        for (const char* name : {"wired.nmconnection", "wifi.nmconnection"}) {
            std::remove(dir.file(name).c_str());
        }
        put("wired.nmconnection", p.ethernet);
        if (p.wifi != nullptr) {
            put("wifi.nmconnection", p.wifi);
        }
        open();
    }

    // Both tabs, and each of them after a change of mode there and back.
    std::vector<Picture> tour() {
        NetworkManagerWindow& w = win();
        std::vector<Picture> shots;
        w.present();
        shots.push_back(picture(w));

        w.getNotebook().set_current_page(1);
        shots.push_back(picture(w));
        WifiModeBox& wifi = w.getWifiGrid().getWifiModeBox();
        const bool ap = wifi.getAccessPointButton().get_active();
        (ap ? wifi.getDisabledButton() : wifi.getAccessPointButton()).set_active(true);
        shots.push_back(picture(w));
        (ap ? wifi.getAccessPointButton() : wifi.getClientButton()).set_active(true);
        shots.push_back(picture(w));

        w.getNotebook().set_current_page(0);
        shots.push_back(picture(w));
        EthernetIPModeBox& ethernet = w.getEthernetGrid().getEthernetIPModeBox();
        const bool manual = ethernet.getSelectedMode() == "manual";
        (manual ? ethernet.getDynamicButton() : ethernet.getStaticButton()).set_active(true);
        shots.push_back(picture(w));
        (manual ? ethernet.getStaticButton() : ethernet.getDynamicButton()).set_active(true);
        shots.push_back(picture(w));
        w.set_visible(false);
        return shots;
    }
};

TEST_P(DeferredPanelsTest, TheOperatorSeesWhatPanelsMadeAtStartShow) {
    openWith(GetParam());
    for (DeferredBox* panel : deferredPanelsOf(win())) {
        panel->ensureBuilt();
    }
    std::vector<Picture> madeAtStart;
    captured([&] { madeAtStart = tour(); });
    // The pictures show the tabs: the Wi-Fi tab differs from the Ethernet one.
    ASSERT_GE(madeAtStart.size(), 2u);
    EXPECT_FALSE(madeAtStart[0] == madeAtStart[1]);
    const std::string printedAtStart = startup.out;
    window.reset();

    openWith(GetParam());
    for (DeferredBox* panel : deferredPanelsOf(win())) {
        EXPECT_FALSE(panel->isBuilt());
    }
    std::vector<Picture> madeLater;
    captured([&] { madeLater = tour(); });
    // The lines printed while the window is built do not change either.
    EXPECT_EQ(startup.out, printedAtStart);
    EXPECT_FALSE(dhcpPanelOf(win()).isBuilt());

    ASSERT_EQ(madeLater.size(), madeAtStart.size());
    for (size_t i = 0; i < madeLater.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_GT(madeLater[i].bytes.size(), 0u);
        EXPECT_TRUE(madeLater[i] == madeAtStart[i])
            << madeLater[i].width << "x" << madeLater[i].height << " vs " << madeAtStart[i].width
            << "x" << madeAtStart[i].height;
    }
}

// The first frame shows the Ethernet tab: the Wi-Fi tab's panels are made
// only once the tab shows them, with what was read at start.
TEST_F(DeferredPanelsTest, TheWifiPanelsAreMadeWhenTheWifiTabShowsThem) {
    openWith({"static-ap", kStaticEthernet, kAccessPointWifi});
    win().present();
    settle(win());
    WifiGrid& grid = win().getWifiGrid();
    APCredentials& ap = grid.getAPCredentials();
    for (DeferredBox* panel : deferredPanelsOf(win())) {
        EXPECT_FALSE(panel->isBuilt());
    }
    EXPECT_EQ(grid.getWifiModeBox().getSelectedMode(), "ap");
    // What the panels show was read at start, not when they are made.
    std::string changed = kAccessPointWifi;
    changed.replace(changed.find("interface-name=wlan0"), 20, "interface-name=wlp9s0");
    changed.replace(changed.find("mode=ap"), 7, "mode=infrastructure");
    put("wifi.nmconnection", changed.c_str());
    win().getNotebook().set_current_page(1);
    for (DeferredBox* panel : {static_cast<DeferredBox*>(&grid.getDeviceBox()),
                               static_cast<DeferredBox*>(&grid.getWifiModeBox()),
                               static_cast<DeferredBox*>(&ap)}) {
        EXPECT_TRUE(panel->isBuilt());
        EXPECT_TRUE(panel->get_mapped());
    }
    EXPECT_FALSE(dhcpPanelOf(win()).isBuilt());
    EXPECT_TRUE(grid.getWifiModeBox().getAccessPointButton().get_active());
    EXPECT_EQ(grid.getDeviceBox().getDeviceEntry().get_text(), "wlan0");
    EXPECT_EQ(ap.getIpAddress(), "10.42.0.1");
    EXPECT_EQ(ap.getSubnetMask(), "255.255.255.0");
    EXPECT_EQ(ap.getChannel(), "6");
    win().set_visible(false);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, DeferredPanelsTest,
                         ::testing::Values(Profiles{"static_ap", kStaticEthernet, kAccessPointWifi},
                                           Profiles{"static_client", kStaticEthernet, kClientWifi},
                                           Profiles{"static_disabled", kStaticEthernet, nullptr},
                                           Profiles{"dhcp_ap", kDhcpEthernet, kAccessPointWifi},
                                           Profiles{"dhcp_client", kDhcpEthernet, kClientWifi},
                                           Profiles{"dhcp_disabled", kDhcpEthernet, nullptr}),
                         [](const ::testing::TestParamInfo<Profiles>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
