/*
 * Turns termination signals into main-loop callbacks that close the application's windows one by
 * one. The constructor installs a source for each signal, and each source owns a record telling
 * the callback which application to close and which name to trace. The destructor removes the
 * sources, which also frees the records.
 */
#include "app/Signals.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "trace/Trace.h"

namespace {

struct Taken {
    // Not owned: the application must outlive the CloseOnSignals object.
    Gtk::Application* app;
    const char* name;
};

// Closing a window may take others with it, so the list is asked for again
// after each close.
void closeWindows(Gtk::Application& app) {
    // A window that does not go at once stays in the application's list; without this record it
    // would be picked again forever.
    std::vector<Gtk::Window*> closed;
    for (;;) {
        const std::vector<Gtk::Window*> windows = app.get_windows();
        const auto next = std::find_if(windows.begin(), windows.end(), [&closed](Gtk::Window* w) {
            return std::find(closed.begin(), closed.end(), w) == closed.end();
        });
        if (next == windows.end()) {
            return;
        }
        closed.push_back(*next);
        (*next)->close();
    }
}

gboolean onSignal(gpointer data) {
    const auto* taken = static_cast<const Taken*>(data);
    traceOut(std::string("Closing program on ") + taken->name);
    closeWindows(*taken->app);
    // A second signal while closing closes again, which changes nothing.
    return G_SOURCE_CONTINUE;
}

} // namespace

CloseOnSignals::CloseOnSignals(Gtk::Application& app) {
    const std::pair<int, const char*> signals[] = {
        {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const auto& [signal, name] : signals) {
        sources.push_back(
            g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, onSignal, new Taken{&app, name},
                                   [](gpointer data) { delete static_cast<Taken*>(data); }));
    }
}

CloseOnSignals::~CloseOnSignals() {
    for (guint source : sources) {
        g_source_remove(source);
    }
}
