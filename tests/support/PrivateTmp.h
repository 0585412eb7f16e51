// A /tmp of the test process's own: a fresh tmpfs in a private mount
// namespace, gone when the process ends. What the process writes at fixed
// paths there (the record of an Ethernet save) then meets no file another
// process left, and no other process meets it.
#ifndef ORVIK_TESTS_PRIVATETMP_H
#define ORVIK_TESTS_PRIVATETMP_H

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace testsupport {

// Call before the display is opened. xvfb-run keeps the X authority file in
// /tmp, so it is carried over. False, with /tmp left as it was, where no
// private mount namespace can be made (not root, or no namespaces).
inline bool usePrivateTmp() {
    const char* xauthority = std::getenv("XAUTHORITY");
    const bool carryAuthority =
        xauthority != nullptr && std::string(xauthority).rfind("/tmp/", 0) == 0;
    const std::string authority = carryAuthority ? readFile(xauthority) : std::string();

    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("orvik-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return false;
    }
    if (carryAuthority) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(xauthority).parent_path(), ec);
        writeFile(xauthority, authority);
        chmod(xauthority, 0600);
    }
    return true;
}

} // namespace testsupport

#endif
