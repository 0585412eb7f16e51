// Starting the outside permissions handler: where it is looked for on PATH
// (HandlerSearch.cpp), the child that starts it and reports back whether it
// could (PermissionsHandler.cpp), and reaping the children as they end
// (HandlerChildren.cpp). No toolkit.
#ifndef ORVIK_PRIVILEGED_PERMISSIONSHANDLER_H
#define ORVIK_PRIVILEGED_PERMISSIONSHANDLER_H

#include <signal.h>
#include <string>
#include <vector>

namespace permissions {

extern const char* const handlerProgram;

enum class Search {
    // execlp's search, over the absolute PATH entries only.
    Path,
    // As Path, but a handler is passed over, with a line on standard
    // error, when its file or any directory on the way to it from / (link
    // targets included) is not owned by root or is writable by group or
    // others: whoever can write there would choose what runs with the
    // device's rights. So is one whose #! interpreter (or the shell, for a
    // script without one) is not held to the same rule. The handler's PATH
    // keeps only the entries that pass it, all the way from /.
    RootOwned,
};

// One call of the handler, prepared in full before any fork: the child (and
// the rollback guard, which may be a child of a process with threads) then
// makes only calls that are safe there. Each handler file the search found
// is held open from then on, and what starts is that file, not whatever
// stands at its name by then.
class HandlerLaunch {
public:
    HandlerLaunch(const std::string& action, const std::string& argument, Search search);
    ~HandlerLaunch();
    HandlerLaunch(const HandlerLaunch&) = delete;
    HandlerLaunch& operator=(const HandlerLaunch&) = delete;

    // Forks a child that starts the handler and returns once the handler
    // runs or could not be started; never waits for the handler to end.
    // When markFd is not -1 the child writes the byte mark to it just
    // before it starts the handler, and the byte failMark (when not 0)
    // after the handler could not be started. Returns 0 when the handler
    // runs, else the error of the fork or of the exec, said on standard
    // error. Safe to call in a forked child.
    int start(int markFd = -1, char mark = 0, char failMark = 0) const;

    // What the search passed over, one line each, written by the child.
    const std::string& skippedLines() const { return skipped; }
    // The descriptors the launch holds: a process that closes what it
    // inherited keeps these to start the handler.
    const std::vector<int>& descriptors() const { return held; }

private:
    struct Candidate {
        std::string path; // where the search found it
        int fd = -1;      // the checked file; -1 when it could not be opened
        int error = 0;    // why it could not be opened
        std::string byFd; // "/dev/fd/N", for a program the shell runs
    };
    // The search: fills candidates, held, skipped and, in normal mode,
    // the handler's environment.
    void find(Search search);
    void addCandidate(const std::string& path, const std::string& opened);
    [[noreturn]] void runChild(int reportFd, int markFd, char mark, char failMark,
                               const sigset_t& signalMask) const;
    // "<what>orvik-network-permissions-handler: <reason>" on standard error.
    void writeFailure(const char* what, int error) const;

    std::string action;
    std::string argument;
    std::vector<Candidate> candidates;
    std::vector<int> held;
    std::string skipped;
    std::string callingLine;
    std::vector<std::string> errorTexts; // the text of each error an exec may report
    // The handler's environment when it is not the caller's own.
    std::vector<std::string> environment;
    std::vector<char*> environmentPointers;
};

// One call: the handler started as HandlerLaunch::start starts it, after
// what this process has buffered is written out, so that nothing is written
// twice or after the child's lines. True once the handler runs.
bool callHandler(const std::string& action, const std::string& argument, Search search,
                 int markFd = -1, char mark = 0, char failMark = 0);

// The directories the handler is looked for in, as "/a, /b": the absolute
// entries of PATH, in order.
std::string searchedPlaces();

// From now on handler children are reaped as soon as they end. Only the
// children HandlerLaunch::start made are waited for, so no other child's
// status is taken from whoever waits for it. Once per process.
void reapHandlerChildren();

} // namespace permissions

#endif
