// A file replaced so that what it held can still be put back: the new file
// takes the name by one rename that exchanges names with what stood there,
// which waits aside under a name of ours until the replacement is kept or
// restored. The name is Claimed (files/Replacement.h): whatever held it
// (another user's file, a link, a FIFO) is never opened or written through.
#ifndef ORVIK_FILES_SETASIDE_H
#define ORVIK_FILES_SETASIDE_H

#include <string>
#include <sys/types.h>

namespace durable {

class SetAsideReplacement {
public:
    SetAsideReplacement() = default;
    SetAsideReplacement(const SetAsideReplacement&) = delete;
    SetAsideReplacement& operator=(const SetAsideReplacement&) = delete;
    // A replacement neither kept nor restored is kept.
    ~SetAsideReplacement();

    // Puts bytes at path as a new file of `mode`, durably. False, with the
    // reason, when it could not be put in place; the name then holds what it
    // held.
    bool replace(const std::string& path, const std::string& bytes, mode_t mode,
                 std::string& error);
    // The name holds again what it held before replace, or nothing.
    bool restore(std::string& error);
    // The new file stays; what it replaced goes.
    void keep();

private:
    // What path holds goes aside under a fresh name of ours, then temp takes
    // path; false (errno set) with path as it was.
    bool moveAside(const std::string& path, const std::string& temp);

    std::string path_;
    std::string aside_; // what the name held, under a hidden name beside it
    bool replaced_ = false;
};

} // namespace durable

#endif
