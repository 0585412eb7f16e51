// A panel whose widgets are made the first time it is mapped or its content is
// needed, not with the panel: one that the first frame does not show costs
// only its empty box at start. The box itself (its place in the grid, its
// margins, its visibility) exists from the start as usual. What the panel
// reads from the keyfiles it reads when it is made, whenever its widgets are.
#ifndef ORVIK_PANELS_DEFERREDBOX_H
#define ORVIK_PANELS_DEFERREDBOX_H

#include <gtkmm/box.h>

// For a panel that may be made either way: with its widgets (alone, as on
// its own) or with its widgets left until needed (on a page hidden at start).
enum class Build { Now, WhenNeeded };

class DeferredBox : public Gtk::Box {
public:
    ~DeferredBox() override = default;

    // Makes the widgets now if they do not exist yet.
    void ensureBuilt();
    bool isBuilt() const { return built; }

protected:
    DeferredBox(Gtk::Orientation orientation, int spacing);

    // Makes, lays out and appends the widgets; runs once.
    virtual void buildContent() = 0;

    // The content is appended before the box maps its children.
    void on_map() override;

private:
    bool built = false;
};

#endif
