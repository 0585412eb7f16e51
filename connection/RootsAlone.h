// The one rule for a place whose contents run or guard as root: owned by
// root and writable by nobody else.
#ifndef ORVIK_CONNECTION_ROOTSALONE_H
#define ORVIK_CONNECTION_ROOTSALONE_H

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

#endif
