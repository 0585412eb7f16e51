// Whole files as strings: read, write, and replaced durably.
#ifndef ORVIK_FILES_DURABLEFILE_H
#define ORVIK_FILES_DURABLEFILE_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace durable {

// Replaces target with bytes through the one durable-replace routine of the
// engine (files/durable_file.h): links kept, the target's owner and mode
// kept (`mode` for a new file), data and directory synced unless `flags`
// holds DURABLE_UNSYNCED. On failure errorMessage names the file, the
// failing call and the reason, and nothing is left behind; target is
// untouched, unless only the directory sync after the rename failed: then
// `placed` (when given) is set, target holds the new bytes and a power cut
// may still take them back.
bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode,
                 std::string& errorMessage, int flags = 0, bool* placed = nullptr);

bool readAll(int fd, std::string& bytes);

std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

// The text of the current errno.
std::string errorText();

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

} // namespace durable

#endif
