// The one rule for a place whose contents run or guard as root: owned by
// root and writable by nobody else. A place that guards by a lock is held
// to it for reading too.
#ifndef ORVIK_PRIVILEGED_ROOTSALONE_H
#define ORVIK_PRIVILEGED_ROOTSALONE_H

#include <sys/stat.h>

// Why a file or directory is not root's alone, or nullptr when it is.
inline const char* notRootsAlone(const struct stat& status) {
    if (status.st_uid != 0) {
        return "is not owned by root";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is writable by group or others";
    }
    return nullptr;
}

// Whether group or others may read a file or read or search a directory:
// an advisory lock needs only a descriptor open for reading.
inline bool openToOthers(const struct stat& status) {
    const mode_t bits =
        S_ISDIR(status.st_mode) ? (S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) : (S_IRGRP | S_IROTH);
    return (status.st_mode & bits) != 0;
}

#endif
