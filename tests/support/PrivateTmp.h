// A /tmp of the test process's own: a fresh tmpfs in a private mount
// namespace, gone when the process ends. What the process writes at fixed
// paths there (the record of an Ethernet save) then meets no file another
// process left, and no other process meets it.
#ifndef ORVIK_TESTS_PRIVATETMP_H
#define ORVIK_TESTS_PRIVATETMP_H

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// The directories of the shared /tmp that must stay visible at their own
// paths: `keep`, and the source tree, the build tree and the working
// directory where the clone lies under /tmp. One inside another is kept
// with it.
inline std::vector<std::string> keptUnderTmp(const std::string& keep) {
    std::vector<std::string> wanted{keep};
#ifdef ORVIK_TEST_SOURCE_DIR
    wanted.push_back(ORVIK_TEST_SOURCE_DIR);
#endif
#ifdef ORVIK_TEST_BUILD_DIR
    wanted.push_back(ORVIK_TEST_BUILD_DIR);
#endif
    std::error_code ec;
    wanted.push_back(std::filesystem::current_path(ec).string());
    std::vector<std::string> under;
    for (const std::string& path : wanted) {
        const std::string real = std::filesystem::weakly_canonical(path, ec).string();
        if (!ec && real.rfind("/tmp/", 0) == 0) {
            under.push_back(real);
        }
    }
    std::sort(under.begin(), under.end());
    std::vector<std::string> kept;
    for (const std::string& path : under) {
        if (kept.empty() || (path != kept.back() && path.rfind(kept.back() + "/", 0) != 0)) {
            kept.push_back(path);
        }
    }
    return kept;
}

// A fresh /tmp in a private mount namespace. `keep`, when not empty, is a
// directory of the shared /tmp that stays visible at its own path (the
// process already works in it). The X authority file is carried over.
// mode: the new /tmp's permissions, as tmpfs takes them. TMPDIR then names
// the new /tmp, so that every scratch directory made after lies there, along
// root's own directories whatever TMPDIR said before.
inline bool privateTmp(const std::string& keep, bool keepSessionBus = false,
                       const char* mode = "1777") {
    const char* xauthority = std::getenv("XAUTHORITY");
    const bool carryAuthority =
        xauthority != nullptr && std::string(xauthority).rfind("/tmp/", 0) == 0;
    const std::string authority = carryAuthority ? readFile(xauthority) : std::string();

    // The session bus of dbus-run-session listens on a socket in /tmp.
    std::string bus;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (keepSessionBus && address != nullptr &&
        std::string(address).rfind("unix:path=/tmp/", 0) == 0) {
        bus = std::string(address).substr(10);
        bus = bus.substr(0, bus.find(','));
    }
    const std::vector<std::string> kept = keptUnderTmp(keep);

    // The type is ignored for these mounts; named, so that valgrind, which
    // checks it as a string, runs a program that calls this.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    const int heldBus = bus.empty() ? -1 : open(bus.c_str(), O_PATH | O_CLOEXEC);
    // Held from inside the new namespace: a bind mount takes its source only
    // from the caller's own.
    std::vector<int> held;
    bool ok = true;
    for (const std::string& path : kept) {
        held.push_back(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ok = ok && held.back() >= 0;
    }
    const std::string options = std::string("mode=") + mode;
    ok = ok && mount("orvik-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    for (std::size_t i = 0; ok && i < kept.size(); ++i) {
        std::error_code ec;
        std::filesystem::create_directories(kept[i], ec);
        const std::string source = "/proc/self/fd/" + std::to_string(held[i]);
        ok = mount(source.c_str(), kept[i].c_str(), "none", MS_BIND, nullptr) == 0;
    }
    for (const int fd : held) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (ok && heldBus >= 0) {
        const int made = open(bus.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string source = "/proc/self/fd/" + std::to_string(heldBus);
        ok = made >= 0 && mount(source.c_str(), bus.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (made >= 0) {
            close(made);
        }
    }
    if (heldBus >= 0) {
        close(heldBus);
    }
    if (ok && carryAuthority) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(xauthority).parent_path(), ec);
        writeFile(xauthority, authority);
        chmod(xauthority, 0600);
    }
    if (ok) {
        setenv("TMPDIR", "/tmp", 1);
    }
    return ok;
}

// Call before the display is opened. xvfb-run keeps the X authority file in
// /tmp, so it is carried over. False, with /tmp left as it was, where no
// private mount namespace can be made (not root, or no namespaces).
inline bool usePrivateTmp() {
    return privateTmp("");
}

// As usePrivateTmp, for a process that talks to the session bus of
// dbus-run-session, whose socket stays reachable at its path.
inline bool usePrivateTmpKeepingSessionBus() {
    return privateTmp("", true);
}

// As usePrivateTmp, for a process whose working directory already lies in
// the shared /tmp: `keep` is mounted back at its own path in the new /tmp.
inline bool usePrivateTmpKeeping(const std::string& keep) {
    return privateTmp(keep);
}

// As usePrivateTmp, with a /tmp that only root may write: a place a handler
// of the device's may be taken from.
inline bool usePrivateRootOnlyTmp() {
    return privateTmp("", false, "0755");
}

} // namespace testsupport

#endif
