/*
 * Exercises the access point panel through its setters and getters and, in parallel, through the
 * GTK widgets found in its tree. The panel builds its grid late, so tests that inspect widgets
 * first call ensureBuilt, read a value or map the panel in a window. Tests that show a window must
 * turn the main loop themselves, because mapping, focus and layout happen there. Channel checks
 * rely on the drop-down's row number being the channel number, with row 0 as "Auto".
 */
#include <gtkmm/adjustment.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>

#include "PanelsTestSupport.h"
#include "panels/APCredentials.h"

using namespace panelstest;

namespace {

// Builds first, because an unbuilt panel has no children to search. The position is column 1, row
// 2. A missing grid gives null, which callers assert on, since ASSERT macros cannot be used in a
// function that returns a value.
Gtk::DropDown* channelDropDownOf(APCredentials& panel) {
    panel.ensureBuilt();
    Gtk::Grid* grid = nthChild<Gtk::Grid>(panel, 0);
    return grid == nullptr ? nullptr : childAt<Gtk::DropDown>(*grid, 1, 2);
}

} // namespace

TEST(APCredentials, StartsEmptyOnAuto) {
    APCredentials panel;
    EXPECT_EQ(panel.getIpAddress(), "");
    EXPECT_EQ(panel.getSubnetMask(), "");
    EXPECT_EQ(panel.getChannel(), "0");
    Gtk::DropDown* dropDown = channelDropDownOf(panel);
    ASSERT_NE(dropDown, nullptr);
    EXPECT_EQ(dropDown->get_selected(), 0u);

    auto model = std::dynamic_pointer_cast<Gtk::StringList>(dropDown->get_model());
    ASSERT_TRUE(model);
    // "Auto" plus channels 1 to 11 makes 12 rows, which keeps the row index equal to the channel
    // number.
    ASSERT_EQ(model->get_n_items(), 12u);
    EXPECT_EQ(model->get_string(0), "Auto");
    for (guint row = 1; row < 12; ++row) {
        EXPECT_EQ(model->get_string(row).raw(), std::to_string(row));
    }

    panel.setIpAddress("192.168.4.1");
    panel.setSubnetMask("255.255.255.0");
    EXPECT_EQ(panel.getIpAddress(), "192.168.4.1");
    EXPECT_EQ(panel.getSubnetMask(), "255.255.255.0");
}

TEST(APCredentials, LabelsBesideTheirInputs) {
    APCredentials panel;
    panel.ensureBuilt();
    Gtk::Grid* grid = nthChild<Gtk::Grid>(panel, 0);
    ASSERT_NE(grid, nullptr);
    const std::vector<const char*> labels = {"IP Address", "Subnet Mask", "Channel (2.4 GHz)"};
    for (int row = 0; row < 3; ++row) {
        Gtk::Label* label = childAt<Gtk::Label>(*grid, 0, row);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->get_text(), labels[row]);
        EXPECT_EQ(label->get_margin_end(), 5);
    }
    // Two different texts show which entry each setter feeds; equal ones would hide swapped rows.
    // They also show that the setters accept text that is no address.
    panel.setIpAddress("a");
    panel.setSubnetMask("b");
    Gtk::Entry* ip = childAt<Gtk::Entry>(*grid, 1, 0);
    Gtk::Entry* mask = childAt<Gtk::Entry>(*grid, 1, 1);
    ASSERT_NE(ip, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(ip->get_text(), "a");
    EXPECT_EQ(mask->get_text(), "b");
}

// The widgets are made on the first map or read; what was set before shows
// in them, and the last value set wins, as with widgets made at once.
TEST(APCredentials, ValuesSetBeforeTheWidgetsExistAreInThem) {
    struct Case {
        // Names the way of building in the failure trace.
        const char* how;
        std::function<void(APCredentials&)> build;
    };
    const std::vector<Case> cases = {
        {"mapped", [](APCredentials& panel) {
             Gtk::Window window;
             window.set_child(panel);
             window.present();
             // Presenting a window need not map its child at once, so this blocks on main loop
             // events until the panel is mapped.
             while (!panel.get_mapped()) {
                 g_main_context_iteration(nullptr, TRUE);
             }
             // The panel belongs to the caller and is inspected after this window is gone, so it
             // is detached first.
             window.unset_child();
         }},
        {"read", [](APCredentials& panel) { EXPECT_EQ(panel.getSubnetMask(), "255.255.0.0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        APCredentials panel;
        EXPECT_FALSE(panel.isBuilt());
        EXPECT_EQ(panel.get_first_child(), nullptr);
        panel.setIpAddress("10.0.0.9");
        panel.setIpAddress("10.0.0.1");
        panel.setSubnetMask("255.255.0.0");
        // The second value carries blanks, so the later checks for 6 cover trimming as well as the
        // last value winning.
        panel.setChannel("3");
        panel.setChannel(" 6 ");
        // Setting values must not build anything by itself.
        EXPECT_FALSE(panel.isBuilt());

        c.build(panel);
        ASSERT_TRUE(panel.isBuilt());
        Gtk::Grid* grid = nthChild<Gtk::Grid>(panel, 0);
        ASSERT_NE(grid, nullptr);
        Gtk::Entry* ip = childAt<Gtk::Entry>(*grid, 1, 0);
        Gtk::Entry* mask = childAt<Gtk::Entry>(*grid, 1, 1);
        Gtk::DropDown* channel = childAt<Gtk::DropDown>(*grid, 1, 2);
        ASSERT_NE(ip, nullptr);
        ASSERT_NE(mask, nullptr);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(ip->get_text(), "10.0.0.1");
        EXPECT_EQ(mask->get_text(), "255.255.0.0");
        EXPECT_EQ(channel->get_selected(), 6u);
        EXPECT_EQ(panel.getIpAddress(), "10.0.0.1");
        EXPECT_EQ(panel.getChannel(), "6");
        // Built once: later values go straight to the widgets.
        panel.ensureBuilt();
        // The same grid pointer and no second child show that another ensureBuilt neither rebuilds
        // nor appends.
        EXPECT_EQ(nthChild<Gtk::Grid>(panel, 0), grid);
        EXPECT_EQ(nthChild<Gtk::Widget>(panel, 1), nullptr);
        panel.setChannel("11");
        EXPECT_EQ(channel->get_selected(), 11u);
    }
}

TEST(APCredentials, SetChannelMapsTextToARow) {
    struct Case {
        std::string text;
        // Null means that the expected channel is the text itself, as in the rows added by the
        // loop below.
        const char* channel;
    };
    // A leading integer is read after blanks and an optional sign, and the rest is ignored: "7abc"
    // gives 7 and "3.9" gives 3. Anything without a leading number, outside 1 to 11 or too large
    // for an int falls back to "0", the Auto row.
    std::vector<Case> cases = {
        {"0", "0"},           {"", "0"},
        {" \t\r\n", "0"},     {"12", "0"},
        {"-3", "0"},          {"-0", "0"},
        {"Auto", "0"},        {"abc7", "0"},
        {"+", "0"},           {"2147483648", "0"},
        {"-2147483649", "0"}, {"99999999999999999999", "0"},
        {"2147483647", "0"},  {"7abc", "7"},
        {"\t5\r\n", "5"},     {" 11 ", "11"},
        {"+4", "4"},          {"06", "6"},
        {"3.9", "3"},
    };
    for (int channel = 1; channel <= 11; ++channel) {
        cases.push_back({std::to_string(channel), nullptr});
    }

    APCredentials panel;
    Gtk::DropDown* dropDown = channelDropDownOf(panel);
    ASSERT_NE(dropDown, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE("setChannel(\"" + c.text + "\")");
        const std::string expected = c.channel != nullptr ? c.channel : c.text;
        // Start elsewhere so a text that selects nothing would show.
        panel.setChannel(expected == "9" ? "2" : "9");
        panel.setChannel(c.text);
        EXPECT_EQ(panel.getChannel(), expected);
        EXPECT_EQ(dropDown->get_selected(), static_cast<guint>(std::stoi(expected)));
    }
}

TEST(APCredentials, SetChannelFailureIsSilent) {
    APCredentials panel;
    testsupport::Capture out(1);
    testsupport::Capture err(2);
    // One number that overflows and one text without digits: both ways to fail must fall back
    // quietly.
    panel.setChannel("99999999999999999999");
    panel.setChannel("Auto");
    // Both streams are read before getChannel is called, so output from that call would not enter
    // the comparison.
    const std::string problems = err.text();
    const std::string printed = out.text();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(problems, "");
    EXPECT_EQ(panel.getChannel(), "0");
}

// The list fits a 480-row panel on either side of the field, and opens at the
// chosen channel: scrolled to its row, which holds the focus.
TEST(APCredentials, ChannelListOpensAtTheChosenChannelAndFitsASmallScreen) {
    // The first, a middle and the last row, so the list is tried at both ends of its scroll range.
    for (const char* channel : {"0", "6", "11"}) {
        SCOPED_TRACE(channel);
        APCredentials panel;
        panel.setChannel(channel);
        // Declared after the panel and therefore destroyed before it; the panel still has to be
        // detached at the end of the round.
        Gtk::Window window;
        window.set_default_size(525, 475);
        window.set_child(panel);
        window.present();
        Gtk::DropDown* dropDown = channelDropDownOf(panel);
        ASSERT_NE(dropDown, nullptr);
        while (!dropDown->get_mapped()) {
            g_main_context_iteration(nullptr, TRUE);
        }
        Gtk::Popover* popover = nullptr;
        // The popover is a direct child of the drop-down. The loop keeps the first match and skips
        // the cast from then on.
        for (Gtk::Widget* child : children(*dropDown)) {
            popover = popover != nullptr ? popover : dynamic_cast<Gtk::Popover*>(child);
        }
        ASSERT_NE(popover, nullptr);
        popover->popup();

        Gtk::ScrolledWindow* scrolled = nullptr;
        // Searches depth first and keeps the first scrolled window found. It is a std::function
        // because a lambda held in auto cannot call itself by name.
        std::function<void(Gtk::Widget&)> find = [&](Gtk::Widget& w) {
            for (Gtk::Widget* child : children(w)) {
                if (scrolled == nullptr) {
                    scrolled = dynamic_cast<Gtk::ScrolledWindow*>(child);
                }
                find(*child);
            }
        };
        find(*popover);
        ASSERT_NE(scrolled, nullptr);
        const guint row = static_cast<guint>(std::stoi(channel));
        const std::string expected = row == 0 ? "Auto" : channel;
        // Returns the first non-empty label text under a widget, or "" when there is none, which
        // turns a focused list row into the channel it shows.
        std::function<std::string(Gtk::Widget&)> text = [&](Gtk::Widget& w) -> std::string {
            if (auto* label = dynamic_cast<Gtk::Label*>(&w)) {
                return label->get_text();
            }
            for (Gtk::Widget* child : children(w)) {
                const std::string found = text(*child);
                if (!found.empty()) {
                    return found;
                }
            }
            return "";
        };
        // The toolkit first puts the focus on the list's first row.
        Gtk::Widget* focus = nullptr;
        // The focus must be on a direct child of the list, not merely somewhere in the window, and
        // that row must show the chosen channel. An upper bound above 0 means the list has been
        // given a size.
        auto chosenRowFocused = [&] {
            focus = window.get_focus();
            return focus != nullptr && focus->get_parent() == scrolled->get_child() &&
                   text(*focus) == expected && scrolled->get_vadjustment()->get_upper() > 0;
        };
        // Waits at most 10 seconds. The iterations below do not block, so the deadline is still
        // checked when no events arrive.
        const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (!chosenRowFocused() && g_get_monotonic_time() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
        }
        // Checks once more, which also refreshes the focus pointer used by the message and by the
        // geometry checks below.
        ASSERT_TRUE(chosenRowFocused()) << (focus != nullptr ? text(*focus) : "no focus");
        // Let the frame that scrolled to it be laid out.
        for (int i = 0; i < 20; ++i) {
            g_main_context_iteration(nullptr, FALSE);
        }
        auto adjustment = scrolled->get_vadjustment();
        EXPECT_LE(scrolled->get_height(), 200);
        // Content taller than the visible page means that the chosen row can really be out of
        // view, so the position check below has something to prove.
        EXPECT_GT(adjustment->get_upper(), adjustment->get_page_size()) << "the list scrolls";
        double x = 0;
        double y = 0;
        // Gives the top of the row relative to the scrolled window. The row is fully visible when
        // its top is not negative and its bottom is within the height: in a 200 pixel view, a 30
        // pixel row may start at 170 at the latest.
        ASSERT_TRUE(focus->translate_coordinates(*scrolled, 0, 0, x, y));
        EXPECT_GE(y, 0);
        EXPECT_LE(y + focus->get_height(), scrolled->get_height());
        popover->popdown();
        window.unset_child();
    }
}
