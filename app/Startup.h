// What a start settles before anything else: that the run may go on as this
// user, that a window can be shown at all, and whether this process is the
// program's first instance.
#ifndef ORVIK_APP_STARTUP_H
#define ORVIK_APP_STARTUP_H

#include <gtkmm.h>

// Whether this process has root's rights, which normal mode needs. False,
// with one line on standard error, when it has not.
bool runsAsRoot();

// Whether a display answers that the window can use. False, with one line on
// standard error, when there is none: the toolkit would otherwise end the
// process as it starts. The toolkit itself is left alone, to open the
// display when the application is created.
bool openDisplay();

enum class Instance {
    Primary,   // this process runs the window
    Secondary, // another process already does; this one only hands over
    Failed,    // could not be registered (said on standard error)
};

// Registers the application, so that the answer is known before anything
// is started or read.
Instance registerInstance(Gtk::Application& app);

// For a Secondary instance: brings the first instance's window forward and
// returns the run's status.
int handOver(Gtk::Application& app, int argc, char* argv[]);

#endif
