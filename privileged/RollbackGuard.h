// The closing "rollback" of a normal run, also when the run cannot send it
// itself: a crash, SIGKILL, the out-of-memory killer.
//
// A small guard process holds the read end of a pipe whose write end only
// the main process has. The children that start "unlock" and the closing
// "rollback" each write one byte to the pipe just before the handler starts.
// When the pipe closes (the main process has ended, however), the guard
// sends "rollback" if it saw "unlock" and no closing "rollback" that could
// be started. So exactly one closing "rollback" follows each "unlock",
// whichever instant the main process dies at. The guard starts the handler
// file checked when it was started, whatever stands at that name later.
#ifndef ORVIK_PRIVILEGED_ROLLBACKGUARD_H
#define ORVIK_PRIVILEGED_ROLLBACKGUARD_H

#include "privileged/PermissionsHandler.h"

class RollbackGuard {
public:
    explicit RollbackGuard(permissions::Search search) : search(search) {}
    // The closing "rollback", when it is owed and was not sent yet: an
    // exception on its way out of the run ends like a run.
    ~RollbackGuard();
    RollbackGuard(const RollbackGuard&) = delete;
    RollbackGuard& operator=(const RollbackGuard&) = delete;

    // Starts the guard process. Every handler it and this guard start is
    // looked for as `search` says. False, with a line on standard error,
    // when it could not be started: the run then goes on as it would
    // without it.
    bool start();
    // "unlock"; from then on the closing "rollback" is owed.
    bool unlock();
    // The closing "rollback", at most once and only after "unlock"; the
    // guard ends without sending one of its own, unless this one could not
    // be started. False when it could not (standard error says why).
    bool rollback();

private:
    permissions::Search search;
    int markFd = -1;
    bool owed = false;
};

#endif
