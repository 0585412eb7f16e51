// A start with standard descriptors closed: each closed one is /dev/null
// from then on, and a file opened later never takes its number, so no trace
// or error line lands in it. Each case runs in a child process of its own.
#include "app/StandardDescriptors.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What one descriptor is once the program has started: "null r", "null w",
// or what else it names.
std::string describe(int fd) {
    struct stat st {};
    struct stat null {};
    if (fstat(fd, &st) != 0) {
        return "closed";
    }
    if (stat("/dev/null", &null) != 0 || st.st_rdev != null.st_rdev || !S_ISCHR(st.st_mode)) {
        return "not /dev/null";
    }
    const int flags = fcntl(fd, F_GETFL);
    return std::string("null ") + ((flags & O_ACCMODE) == O_RDONLY ? "r" : "w");
}

} // namespace

TEST(StandardDescriptors, ClosedOnesAreDevNullAndALaterFileNeverGetsTheirLines) {
    const std::vector<std::vector<int>> table = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : table) {
        std::string what = "closed:";
        for (int fd : closed) {
            what += " " + std::to_string(fd);
        }
        SCOPED_TRACE(what);
        testsupport::TempDir dir;
        const std::string later = dir.file("opened-later");
        const std::string report = dir.file("report");
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int fd : closed) {
                close(fd);
            }
            const bool ok = openClosedStandardDescriptors();
            // A file the program opens afterwards, as it opens keyfiles.
            const int file = open(later.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            std::fprintf(stderr, "Error: a line on standard error\n");
            std::cerr << "Error: a line through std::cerr" << std::endl;
            std::printf("a trace line\n");
            std::fflush(nullptr);
            std::string text = std::string(ok ? "ok" : "failed") + "\n" + describe(0) + "\n" +
                               describe(1) + "\n" + describe(2) + "\n" +
                               (file > 2 ? "above 2" : "took " + std::to_string(file)) + "\n";
            const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool written =
                out >= 0 && write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            _exit(written ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string got = testsupport::readFile(report);
        // The descriptors left open are the test's own: only the closed ones
        // are judged, and where the later file went.
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t at; (at = got.find('\n', from)) != std::string::npos; from = at + 1) {
            lines.push_back(got.substr(from, at - from));
        }
        ASSERT_EQ(lines.size(), 5u) << got;
        EXPECT_EQ(lines[0], "ok");
        for (int fd : closed) {
            EXPECT_EQ(lines[1 + fd], fd == 0 ? "null r" : "null w") << "descriptor " << fd;
        }
        EXPECT_EQ(lines[4], "above 2");
        EXPECT_EQ(testsupport::readFile(later), "") << "a line reached a file opened later";
    }
}
