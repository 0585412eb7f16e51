#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/stringlist.h>

#include "PanelsTestSupport.h"
#include "panels/APCredentials.h"

using namespace panelstest;

namespace {

Gtk::DropDown* channelDropDownOf(APCredentials& panel) {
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
    Gtk::Grid* grid = nthChild<Gtk::Grid>(panel, 0);
    ASSERT_NE(grid, nullptr);
    const std::vector<const char*> labels = {"IP Address", "Subnet Mask", "Channel (2.4 GHz)"};
    for (int row = 0; row < 3; ++row) {
        Gtk::Label* label = childAt<Gtk::Label>(*grid, 0, row);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->get_text(), labels[row]);
        EXPECT_EQ(label->get_margin_end(), 5);
    }
    panel.setIpAddress("a");
    panel.setSubnetMask("b");
    Gtk::Entry* ip = childAt<Gtk::Entry>(*grid, 1, 0);
    Gtk::Entry* mask = childAt<Gtk::Entry>(*grid, 1, 1);
    ASSERT_NE(ip, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(ip->get_text(), "a");
    EXPECT_EQ(mask->get_text(), "b");
}

TEST(APCredentials, SetChannelMapsTextToARow) {
    struct Case {
        std::string text;
        const char* channel;
    };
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
    panel.setChannel("99999999999999999999");
    panel.setChannel("Auto");
    const std::string problems = err.text();
    const std::string printed = out.text();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(problems, "");
    EXPECT_EQ(panel.getChannel(), "0");
}
