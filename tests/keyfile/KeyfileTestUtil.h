// Helpers shared by the keyfile engine's tests.
#ifndef ORVIK_TESTS_KEYFILE_KEYFILETESTUTIL_H
#define ORVIK_TESTS_KEYFILE_KEYFILETESTUTIL_H

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keyfile/keyfile.h"

namespace keyfiletest {

// ini_getstring with a full-size buffer.
inline std::string get(const std::string& section, const std::string& key, const char* def,
                       const std::string& path) {
    char buffer[INI_BUFFERSIZE];
    int len = ini_getstring(section.c_str(), key.c_str(), def, buffer, sizeof buffer, path.c_str());
    std::string value(buffer);
    // The returned length must equal the text up to its terminating NUL, so each read through this
    // helper also tests the engine's count. A mismatch is recorded and the value is still
    // returned.
    EXPECT_EQ(len, static_cast<int>(value.size()));
    return value;
}

inline struct stat statOf(const std::string& path) {
    // The empty braces zero the struct, so a failed lstat yields zeros, not indeterminate fields.
    // A symbolic link is described itself, not its target.
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The names in a directory, sorted, without "." and "..".
inline std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list and records no failure.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    // readdir promises no order; sorting lets callers compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace keyfiletest

#endif
