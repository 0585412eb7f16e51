// orvik-network-settle [DIRECTORY]: run at boot before NetworkManager loads
// the profiles, it does what every start of the window does before it
// locates the keyfiles (connection/Recovery.h), with no display and no
// handler action, so that a save cut off by a power cut never leaves two
// profiles of ours for one interface at the next boot.
#include <cerrno>
#include <cstring>
#include <string>

#include "connection/DurableFile.h"
#include "connection/Recovery.h"
#include "connection/RunLock.h"
#include "connection/Trace.h"

namespace {

const char* const kUsage = "usage: orvik-network-settle [DIRECTORY]";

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
    const std::string directory = argc == 2 ? first : kSystemConnectionDirectory;

    // A running window settled the directory at its own start and may be
    // saving now: the settle program leaves it alone rather than wait, so
    // that a boot never waits on an operator.
    RunLock lock;
    switch (lock.take()) {
    case RunLock::Outcome::Taken:
        break;
    case RunLock::Outcome::HeldByAnother:
        traceErr("Error: the window is running and settles " + directory + " itself");
        return 1;
    case RunLock::Outcome::CannotTell:
        traceErr("Error: Unable to tell whether the window is running: " + lock.reason());
        return 1;
    }

    // A directory that does not exist holds nothing to settle; one that
    // cannot be read is said here, as the window's listing would say it.
    const durable::Directory dir(directory);
    if (dir.get() < 0 && errno != ENOENT) {
        traceErr("Error: Unable to open " + directory + ": " + std::strerror(errno));
        return 1;
    }
    return recoverBeforeLocating(directory) ? 0 : 1;
}
