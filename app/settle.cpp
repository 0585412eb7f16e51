// orvik-network-settle [DIRECTORY]: run at boot before NetworkManager loads
// the profiles, it does what every start of the window does before it
// locates the keyfiles (transaction/Recovery.h), with no display and no
// handler action, so that a save cut off by a power cut never leaves two
// profiles of ours for one interface at the next boot.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "files/Directory.h"
#include "transaction/Recovery.h"
#include "privileged/RunLock.h"
#include "trace/Trace.h"

namespace {

const char* const kUsage = "usage: orvik-network-settle [DIRECTORY]";
// Longer than any window's own settling or save takes, so that the wait ends
// with the window's, and short enough for a boot.
const std::chrono::seconds kWindowBound(10);

} // namespace

int main(int argc, char* argv[]) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        traceOut(kUsage);
        return 0;
    }
    if (argc > 2 || (argc == 2 && (first.empty() || first[0] == '-'))) {
        traceErr(kUsage);
        return 2;
    }
    const bool named = argc == 2;
    const std::string directory = named ? first : kSystemConnectionDirectory;

    // A system without the directory holds nothing to settle; a directory
    // named here that is not there is a mistake. One that cannot be read is
    // said here, as the window's listing would say it.
    {
        const durable::Directory dir(directory);
        if (dir.get() < 0 && (named || errno != ENOENT)) {
            traceErr("Error: Unable to open " + directory + ": " + std::strerror(errno));
            return 1;
        }
    }

    // One owner of the directory at a time. A window holds it while it
    // settles the directory at its own start and while it saves, never
    // while an operator looks at it, so the wait is short; then this run
    // settles whatever is left.
    RunLock owner(RunLock::defaultDirectory, RunLock::directoryName);
    RunLock::Outcome outcome = owner.take();
    if (outcome == RunLock::Outcome::HeldByAnother) {
        traceOut("Waiting for the window or another settle run to finish with " + directory);
        outcome = owner.takeWithin(kWindowBound);
    }
    switch (outcome) {
    case RunLock::Outcome::Taken:
        break;
    case RunLock::Outcome::HeldByAnother:
        traceErr("Error: Unable to settle " + directory + ": the window or another settle run "
                 "held it for " + std::to_string(kWindowBound.count()) + " s");
        return 1;
    case RunLock::Outcome::CannotTell:
        traceErr("Error: Unable to tell whether the window is at work on " + directory + ": " +
                 owner.reason());
        return 1;
    }
    return recoverBeforeLocating(directory) ? 0 : 1;
}
