// A lock that tells one run of the program from another without the
// session bus: an advisory lock on a root-owned file in a root-owned
// directory under /run, which no other user can open, take or hold. It
// goes with the process, however it ends; handler children do not inherit
// it. The same lock under another name tells who acts on the connection
// directory: the settle program for its whole run, a window while it
// settles the directory at its start and while it saves. No toolkit.
#ifndef ORVIK_PRIVILEGED_RUNLOCK_H
#define ORVIK_PRIVILEGED_RUNLOCK_H

#include <chrono>
#include <string>

class RunLock {
public:
    static const char* const defaultDirectory; // "/run/orvik-network-manager"
    static const char* const defaultName;      // "run.lock"
    static const char* const directoryName;    // "directory.lock"

    enum class Outcome {
        Taken,         // this process holds the lock until it ends or release()
        HeldByAnother, // another process holds it
        CannotTell,    // the lock could not be tried; reason() says why
    };

    explicit RunLock(std::string directory = defaultDirectory, std::string name = defaultName);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Creates the directory (0700) and the file (0600) when missing, and
    // refuses a link, a directory or file that is not root's or that group
    // or others may write, and a file they may read. Root's directory that
    // they may read or search is made 0700 first. Never waits for another
    // holder.
    Outcome take();
    // As take(), trying again every few milliseconds until `bound` has
    // passed; HeldByAnother only then. For a holder that is itself bounded.
    Outcome takeWithin(std::chrono::milliseconds bound);
    bool held() const { return fd >= 0; }
    void release();
    // Why the last take() could not tell, for a line of its own.
    const std::string& reason() const { return why; }

private:
    Outcome cannotTell(const std::string& reason);

    std::string directory;
    std::string name;
    std::string why;
    int fd = -1;
};

#endif
