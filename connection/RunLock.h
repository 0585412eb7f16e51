// A lock that tells one run of the program from another without the
// session bus: an advisory lock on a root-owned file in a root-owned
// directory under /run, which no other user can open, take or hold. It
// goes with the process, however it ends; handler children do not inherit
// it. No toolkit.
#ifndef ORVIK_CONNECTION_RUNLOCK_H
#define ORVIK_CONNECTION_RUNLOCK_H

#include <string>

class RunLock {
public:
    static const char* const defaultDirectory; // "/run/orvik-network-manager"
    static const char* const defaultName;      // "run.lock"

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
