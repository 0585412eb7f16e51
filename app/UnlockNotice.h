// What the operator is told when a normal run could not send "unlock": at
// once, before any edit, and not only after a save that cannot be applied.
#ifndef ORVIK_APP_UNLOCKNOTICE_H
#define ORVIK_APP_UNLOCKNOTICE_H

#include <gtkmm.h>

// Says in one line on standard error that "unlock" could not be sent,
// naming the handler and the places it was looked for; and once the
// window shows, puts the same before the operator in a dialog they close
// before they can edit.
void tellUnlockNotSent(Gtk::Application& app);

#endif
