// The handler children on record for the reaper reapHandlerChildren sets
// up: lock-free, so that a start with SIGCHLD held back and the reaper in a
// signal handler share it safely.
#ifndef ORVIK_PRIVILEGED_HANDLERCHILDREN_H
#define ORVIK_PRIVILEGED_HANDLERCHILDREN_H

#include <sys/types.h>

namespace permissions {

// Puts pid on record to be reaped as it ends; nothing when no reaper was
// set up. Where all slots are taken, whoever waits for the child reaps it.
void rememberHandlerChild(pid_t pid);

} // namespace permissions

#endif
