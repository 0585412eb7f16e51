// A thousand reads and writes leave no file descriptor open and no memory
// behind. Leaked blocks are LeakSanitizer's to find in the sanitizer build;
// here the heap in use must not grow with the number of operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "TestSupport.h"
#include "connection/ConnectionSettings.h"
#include "keyfile/keyfile.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_HEAP_COUNTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_HEAP_COUNTS 0
#endif
#endif
#ifndef ORVIK_HEAP_COUNTS
#define ORVIK_HEAP_COUNTS 1
#endif

namespace {

// Asked of each descriptor number rather than listed in /proc, which a build
// chroot may lack. A leaked descriptor takes the lowest free number, so the
// first 64k numbers show any growth.
int openDescriptors() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t top = std::min<rlim_t>(limit.rlim_cur, 65536);
    int n = 0;
    for (rlim_t fd = 0; fd < top; ++fd) {
        n += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    }
    return n;
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

const char* const kProfile = "[connection]\n"
                             "id=Hotspot\n"
                             "type=wifi\n"
                             "interface-name=wlan0\n"
                             "\n"
                             "[wifi]\n"
                             "channel=6\n"
                             "mode=ap\n"
                             "ssid=OrvikAP\n"
                             "\n"
                             "[wifi-security]\n"
                             "group=ccmp;\n"
                             "psk=HotspotKey42\n";

// One round: every kind of read and write the program makes, in place and
// through the temporary file, on present and missing files and keys.
void round(ConnectionSettings& cs, const testsupport::TempDir& dir, int i) {
    const std::string path = dir.file("wlan0.nmconnection");
    const std::string missing = dir.file("missing.nmconnection");
    const std::string channel = std::to_string(1 + i % 9); // same length: in place
    EXPECT_TRUE(cs.writeValue("wifi", "channel", channel, path));
    EXPECT_TRUE(cs.writeValue("wifi", "ssid", "Net" + std::to_string(i), path)); // rewrite
    EXPECT_TRUE(cs.writeValue("wifi-security", "group", "ccmp;", path));         // unchanged
    EXPECT_TRUE(cs.writeValue("extra" + std::to_string(i % 3), "k", "v", path)); // new section
    EXPECT_EQ(cs.readValue("wifi", "channel", "", path), channel);
    EXPECT_EQ(cs.readValue("wifi", "nokey", "dflt", path), "dflt");
    EXPECT_EQ(cs.readValue("wifi", "ssid", "", missing), "");
    char buffer[INI_BUFFERSIZE];
    EXPECT_GT(ini_getstring("connection", "id", "", buffer, sizeof buffer, path.c_str()), 0);
    EXPECT_EQ(ini_puts("connection", "id", "Hotspot", path.c_str()), 1);
}

TEST(Resources, ThousandReadsAndWritesLeaveNothingOpenOrAllocated) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("wlan0.nmconnection"), kProfile);
    setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", dir.path().c_str(), 1);
    ConnectionSettings& cs = ConnectionSettings::getInstance();
    {
        testsupport::Capture quiet(1);
        cs.init(1);
    }
    for (int i = 0; i < 20; ++i) { // warm up stdio and the allocator
        round(cs, dir, i);
    }
    const int fds = openDescriptors();
    const std::size_t heap = heapInUse();
    {
        testsupport::Capture out(1);
        for (int i = 0; i < 1000; ++i) {
            round(cs, dir, i);
            if (i % 50 == 0) {
                cs.locateConnectionFiles();
            }
            if (HasFailure()) {
                break;
            }
        }
    }
    EXPECT_EQ(openDescriptors(), fds) << "file descriptors left open";
#if ORVIK_HEAP_COUNTS
    // A few hundred bytes of slack for the allocator's own bookkeeping; one
    // leaked buffer per operation would be tens of kilobytes.
    EXPECT_LT(heapInUse(), heap + 1024) << "heap grew with the number of operations";
#else
    (void)heap;
#endif
    struct stat st {};
    EXPECT_EQ(stat(dir.file("wlan0.nmconnectio~").c_str(), &st), -1) << "temporary file left";
}

} // namespace
