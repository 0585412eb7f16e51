// The connection id reaches the permissions handler as one argument, exactly
// as stored, whatever it contains: nothing between the program and the
// handler splits, expands or runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "connection/ConnectionSettings.h"

namespace {

TEST(HandlerArguments, ConnectionIdIsOneArgumentWhateverItHolds) {
    testsupport::TempDir dir;
    const std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    const std::string log = dir.file("argv.log");
    const std::string canary = dir.file("ran");
    // Each argument NUL-terminated, so that any byte of an id shows.
    testsupport::writeFile(bin + "/orvik-network-permissions-handler",
                           "#!/bin/sh\n"
                           "printf '%s\\0' \"$#\" \"$@\" >>'" +
                               log + "'\n");
    ASSERT_EQ(chmod((bin + "/orvik-network-permissions-handler").c_str(), 0755), 0);
    const std::string oldPath = std::getenv("PATH");
    // The stub's directory goes in front, so a PATH lookup finds it before a handler of the same
    // name elsewhere.
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    // Each id would change if a shell or a word splitter touched it: "  spaced  out  " split at
    // blanks would arrive as two arguments, making the logged count 3 instead of 2.
    const std::vector<std::string> ids = {
        "Wired connection 1",
        "  spaced  out  ",
        "quote's \"double\"",
        "semi;colon && echo x",
        "$(touch " + canary + ")",
        "`touch " + canary + "`",
        "line\nbreak",
        "-rf",
        "--help",
        "tab\there",
        "glob * ? [a]",
        "back\\slash $HOME ${PATH}",
        "caf\xc3\xa9 \xe2\x98\x95",
    };
    ConnectionSettings& cs = ConnectionSettings::getInstance();
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        // The stub appends, so the log must go before each call; otherwise the loop below would
        // take the previous id's record for this one. On the first pass there is nothing to
        // remove.
        std::remove(log.c_str());
        testsupport::Capture out(1);
        cs.callPermissionsHandler("finalize_wifi", id);
        std::string got;
        // Polls for up to about 2 seconds (200 times 10 ms) and stops at the first non-empty read;
        // on a timeout, got stays empty and the comparison fails.
        for (int i = 0; i < 200 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = testsupport::readFile(log);
        }
        // The length 16 keeps the embedded NULs: "2" and its NUL, 13 letters and theirs.
        const std::string want = std::string("2\0finalize_wifi\0", 16) + id + std::string(1, '\0');
        EXPECT_EQ(got, want);
    }
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(testsupport::exists(canary)) << "an id was run as a command";
}

} // namespace
