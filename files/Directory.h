// A directory worked through one descriptor, so that every step lands in the
// directory that was opened, and the calls that make its changes durable.
#ifndef ORVIK_FILES_DIRECTORY_H
#define ORVIK_FILES_DIRECTORY_H

#include <string>
#include <vector>

namespace durable {

// A directory descriptor, closed with its scope. Opened by name inside
// another one, it never follows a link.
class Directory {
public:
    explicit Directory(const std::string& path);
    Directory(int parent, const std::string& name);
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    int get() const { return fd; }
    // Every name in it but "." and "..", none when it is not open.
    std::vector<std::string> names() const;

private:
    int fd;
};

// Makes the renames, creations and removals done so far in the directory
// open as dirfd durable. False, with errno, when it could not be synced.
bool syncDirectory(int dirfd);

// Gives the entry `from` of the directory open as dirfd the name `to`, in
// one step. False, with errno, when it failed.
bool renameIn(int dirfd, const std::string& from, const std::string& to);

std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

} // namespace durable

#endif
