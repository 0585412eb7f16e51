// A scratch keyfile directory made current for ConnectionSettings, and small
// helpers to walk the widget tree of a panel.
#ifndef ORVIK_TESTS_PANELS_PANELSTESTSUPPORT_H
#define ORVIK_TESTS_PANELS_PANELSTESTSUPPORT_H

#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/widget.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "connection/ConnectionSettings.h"

namespace panelstest {

using Files = std::vector<std::pair<std::string, std::string>>;

// Writes the given keyfiles into a fresh directory and points the debug run
// mode at it, so panels built afterwards read these files.
class KeyfileDir {
public:
    // The files are written and the variable set before init runs, so that it finds both in place.
    // The last setenv argument makes a later KeyfileDir replace the path of an earlier one, which
    // the case loops rely on. Output of init is captured to keep it out of the test log.
    explicit KeyfileDir(const Files& files) {
        for (const auto& file : files) {
            testsupport::writeFile(dir.file(file.first), file.second);
        }
        setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", dir.path().c_str(), 1);
        testsupport::Capture quiet(1);
        ConnectionSettings::getInstance().init(1);
    }
    std::string path(const std::string& name) const { return dir.file(name); }

private:
    testsupport::TempDir dir;
};

// The extra lines land in [connection], ahead of [ipv4]; an empty string leaves out the key
// altogether.
inline std::string ethernetKeyfile(const std::string& extraConnectionLines) {
    return "[connection]\nid=Wired\ntype=ethernet\n" + extraConnectionLines +
           "\n[ipv4]\nmethod=manual\naddress1=10.1.2.3/24,10.1.2.1\n";
}

// Direct children only, in sibling order; grandchildren are not visited.
inline std::vector<Gtk::Widget*> children(Gtk::Widget& parent) {
    std::vector<Gtk::Widget*> result;
    for (Gtk::Widget* child = parent.get_first_child(); child != nullptr;
         child = child->get_next_sibling()) {
        result.push_back(child);
    }
    return result;
}

// Null means either an empty cell or a widget of another type.
template <class T> T* childAt(Gtk::Grid& grid, int column, int row) {
    return dynamic_cast<T*>(grid.get_child_at(column, row));
}

// Gives null past the last child as well as for a child of another type, so callers assert on the
// result.
template <class T> T* nthChild(Gtk::Widget& parent, size_t index) {
    std::vector<Gtk::Widget*> all = children(parent);
    return index < all.size() ? dynamic_cast<T*>(all[index]) : nullptr;
}

struct Cell {
    int column, row, width, height;
    bool operator==(const Cell& o) const {
        return column == o.column && row == o.row && width == o.width && height == o.height;
    }
};

// A real span is at least 1, so a -1 left in place cannot equal an expected cell.
inline Cell cellOf(const Gtk::Grid& grid, const Gtk::Widget& child) {
    Cell cell{-1, -1, -1, -1};
    grid.query_child(child, cell.column, cell.row, cell.width, cell.height);
    return cell;
}

// GoogleTest finds this by name and prints a failed Cell as, say, (1,0,3,1).
inline void PrintTo(const Cell& c, std::ostream* os) {
    *os << "(" << c.column << "," << c.row << "," << c.width << "," << c.height << ")";
}

} // namespace panelstest

#endif
