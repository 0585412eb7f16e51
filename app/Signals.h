// SIGTERM (a session or service manager stopping the program), SIGHUP (its
// terminal closed) and SIGINT (Ctrl+C) end the run the way a close by the
// window manager does.
#ifndef ORVIK_APP_SIGNALS_H
#define ORVIK_APP_SIGNALS_H

#include <gtkmm.h>

#include <vector>

class CloseOnSignals {
public:
    // From now on the three signals are taken on the main loop: what runs
    // there (a save) finishes first, then the application's windows are
    // closed. One that comes before the loop runs waits for it; one that
    // comes after it, while this object lives, changes nothing.
    explicit CloseOnSignals(Gtk::Application& app);
    ~CloseOnSignals();
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    std::vector<guint> sources;
};

#endif
