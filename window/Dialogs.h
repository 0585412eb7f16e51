// The message dialogs of the save flow.
#ifndef ORVIK_WINDOW_DIALOGS_H
#define ORVIK_WINDOW_DIALOGS_H

#include <gtkmm.h>

// A dialog has no title, so a screen reader would announce it without a
// name: it takes its primary text, and its button the plain "OK" (the
// toolkit's own name for it holds the mnemonic as well).
void nameMessageDialog(Gtk::MessageDialog& dialog, const Glib::ustring& primary);

// An information dialog of its own in the application, for when the window
// is gone or about to go: the run goes on until the operator closes it.
void showClosingDialog(const Glib::RefPtr<Gtk::Application>& app, const Glib::ustring& primary,
                       const Glib::ustring& secondary);

#endif
