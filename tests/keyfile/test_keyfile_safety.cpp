// The engine's writes against failures and hostile surroundings: modes and
// owners kept, links at the temporary name, a file size limit that makes
// writes fail, and files that are not keyfiles at all.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KeyfileTestUtil.h"
#include "TestSupport.h"

using keyfiletest::get;
using keyfiletest::listDir;
using keyfiletest::statOf;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using Names = std::vector<std::string>;

// The tests rely on the lengths here: replacing auto with manual forces a rewrite, while dhcp has
// four letters too and fits in place.
const std::string kKeyfile = "[connection]\nid=ethernet\ntype=ethernet\n\n[ipv4]\nmethod=auto\n";

// Sets the process-wide umask and puts the old one back on destruction, so a test that leaves
// early through an ASSERT does not change the mask for the tests after it.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
    ~UmaskScope() { umask(saved_); }

private:
    mode_t saved_;
};

// Keeps the permission, set-id and sticky bits and drops the file type. statOf reports on a link
// itself, so pass the real file's path and not a link to it.
mode_t modeOf(const std::string& path) {
    return statOf(path).st_mode & 07777;
}

TEST(KeyfileSafety, RewriteKeepsModeBits) {
    // With a mask of 0022, a replacement file created as 0666 would end up as 0644 and the 0644
    // round would pass by luck. A zero mask rules that out.
    UmaskScope noMask(0);
    for (mode_t mode : {0600, 0640, 0644, 0604, 0660}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string path = dir.file("conn.nmconnection");
        writeFile(path, kKeyfile);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        EXPECT_EQ(ini_puts("ipv4", "method", "manual", path.c_str()), 1); // rewrite
        EXPECT_EQ(ini_puts("ipv4", "dns", "8.8.8.8", path.c_str()), 1);   // rewrite, append
        // Both addresses are 7 characters long, so the line keeps its length and no replacement
        // file is needed.
        EXPECT_EQ(ini_puts("ipv4", "dns", "1.1.1.1", path.c_str()), 1);   // in place
        EXPECT_EQ(get("ipv4", "dns", "", path), "1.1.1.1");
        EXPECT_EQ(modeOf(path), mode);
    }
}

// The mask 0277 is the telling one: creating a file with mode 0600 under it gives 0400, so the
// expected 0600 cannot come from the creation mode alone.
TEST(KeyfileSafety, NewFileIsOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE(mask);
        TempDir dir; // made before the mask: 0277 would leave its owner no write
        // Declared after dir and therefore destroyed first, so the old mask is back before the
        // directory object is destroyed.
        UmaskScope scope(mask);
        const std::string path = dir.file("wlan0.nmconnection");
        EXPECT_EQ(ini_puts("wifi", "ssid", "x", path.c_str()), 1);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(listDir(dir.path()), Names{"wlan0.nmconnection"});
    }
}

TEST(KeyfileSafety, RewriteKeepsOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    TempDir dir;
    const std::string path = dir.file("conn.nmconnection");
    writeFile(path, kKeyfile);
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    EXPECT_EQ(ini_puts("ipv4", "method", "manual", path.c_str()), 1);
    const struct stat st = statOf(path);
    // A file newly created by root would belong to uid 0, so these ids show that the rewrite hands
    // the original owner and group to the replacement.
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// What sits at the temporary name before a write, and what must happen to it.
TEST(KeyfileSafety, NothingAtTheTemporaryNameIsWrittenThrough) {
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "rewrite" : "new file");
        TempDir dir;
        const std::string path = dir.file("conn.nmconnection");
        // The temporary name is the target's name with its last character replaced by a tilde, in
        // the same directory.
        const std::string temp = dir.file("conn.nmconnectio~");
        const std::string victim = dir.file("victim");
        writeFile(victim, "precious");
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        if (targetExists) {
            writeFile(path, kKeyfile);
        }
        // A rewrite changes the id line and keeps the rest, while a new file holds just the header
        // and the key. From the second write on the target exists in both rounds, so those writes
        // are rewrites either way.
        const std::string expected =
            targetExists ? "[connection]\nid=x\ntype=ethernet\n\n[ipv4]\nmethod=auto\n"
                         : "[connection]\nid=x\n";

        // A link to another file.
        ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
        EXPECT_EQ(ini_puts("connection", "id", "x", path.c_str()), 1);
        EXPECT_EQ(readFile(victim), "precious");
        // The mode is checked as well as the contents, because setting the temporary file's mode
        // through the link would alter the victim without writing a byte to it.
        EXPECT_EQ(modeOf(victim), 0644u);
        EXPECT_EQ(readFile(path), expected);
        EXPECT_EQ(listDir(dir.path()), (Names{"conn.nmconnection", "victim"}));

        // A dangling link: nothing appears where it points.
        ASSERT_EQ(symlink(dir.file("planted").c_str(), temp.c_str()), 0);
        // The values x, yy and zzz grow on purpose. One of equal length would be written in place
        // and would not go near the temporary name.
        EXPECT_EQ(ini_puts("connection", "id", "yy", path.c_str()), 1);
        EXPECT_FALSE(exists(dir.file("planted")));
        EXPECT_EQ(get("connection", "id", "", path), "yy");

        // A leftover temporary file from an earlier crash.
        writeFile(temp, "stale");
        EXPECT_EQ(ini_puts("connection", "id", "zzz", path.c_str()), 1);
        EXPECT_EQ(get("connection", "id", "", path), "zzz");
        EXPECT_EQ(listDir(dir.path()), (Names{"conn.nmconnection", "victim"}));
    }
}

TEST(KeyfileSafety, DirectoryAtTheTemporaryNameFailsCleanly) {
    TempDir dir;
    const std::string path = dir.file("conn.nmconnection");
    writeFile(path, kKeyfile);
    ASSERT_EQ(mkdir(dir.file("conn.nmconnectio~").c_str(), 0700), 0);
    // Unlike a link or a leftover file, a directory at the temporary name is not cleared away. The
    // write returns 0 and both the target and the directory stay.
    EXPECT_EQ(ini_puts("ipv4", "method", "manual", path.c_str()), 0);
    EXPECT_EQ(readFile(path), kKeyfile);
    EXPECT_TRUE(S_ISDIR(statOf(dir.file("conn.nmconnectio~")).st_mode));
}

// Renaming the temporary file over the link's own name would turn the link into a regular file, so
// a rewrite has to act on the file the link points to.
TEST(KeyfileSafety, WriteThroughLinkKeepsTheLink) {
    TempDir dir;
    const std::string real = dir.file("real.nmconnection");
    const std::string link = dir.file("link.nmconnection");
    writeFile(real, kKeyfile);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // The target is relative, so it is resolved from the directory holding the link and not from
    // the working directory.
    ASSERT_EQ(symlink("real.nmconnection", link.c_str()), 0);

    EXPECT_EQ(ini_puts("ipv4", "method", "manual", link.c_str()), 1); // rewrite
    // The words manual and shared both have six letters.
    EXPECT_EQ(ini_puts("ipv4", "method", "shared", link.c_str()), 1); // in place
    EXPECT_EQ(ini_puts("ipv6", "method", "auto", link.c_str()), 1);   // new section
    EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
    EXPECT_EQ(readFile(real), "[connection]\nid=ethernet\ntype=ethernet\n\n[ipv4]\n"
                              "method=shared\n[ipv6]\nmethod=auto\n");
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_EQ(listDir(dir.path()), (Names{"link.nmconnection", "real.nmconnection"}));

    // A dangling link is not followed to create the file it names.
    const std::string dangling = dir.file("dangling.nmconnection");
    ASSERT_EQ(symlink("missing.nmconnection", dangling.c_str()), 0);
    EXPECT_EQ(ini_puts("ipv4", "method", "auto", dangling.c_str()), 0);
    EXPECT_FALSE(exists(dir.file("missing.nmconnection")));
    EXPECT_EQ(get("ipv4", "method", "none", dangling), "none");
}

// ini_puts in a child whose file size limit makes writes fail with EFBIG.
int putUnderSizeLimit(rlim_t limit, const char* section, const char* key, const char* value,
                      const std::string& path) {
    // The limit applies to a whole process, and an unprivileged process cannot raise a lowered
    // hard limit again. A child therefore takes the limit with it when it exits, and the test
    // process keeps its own.
    pid_t pid = fork();
    if (pid == 0) {
        // By default SIGXFSZ would kill the child at the first write past the limit. When it is
        // ignored, write returns an error that ini_puts can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) {
            // 99 is neither of the results the tests expect from ini_puts, so a failed setup
            // cannot pass for a refused write.
            _exit(99);
        }
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(ini_puts(section, key, value, path.c_str()));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        // Covers a failed fork, a failed wait and a child ended by a signal; -1 matches none of
        // the expected results.
        return -1;
    }
    return WEXITSTATUS(status);
}

// Returns at least size bytes, ending on a full line. It starts with 6 bytes and adds 48 per line,
// so padded(3000) gives 6 + 63 * 48 = 3030.
std::string padded(size_t size) {
    std::string s = "[pad]\n";
    while (s.size() < size) {
        s += "filler=0123456789012345678901234567890123456789\n";
    }
    return s;
}

// The padding pushes the file well past 1024 bytes, so copying it to the temporary file fails
// partway. The original must survive with its mode, and the partial copy must be removed.
TEST(KeyfileSafety, FailedRewriteKeepsOldContents) {
    TempDir dir;
    const std::string path = dir.file("conn.nmconnection");
    const std::string original = padded(3000) + kKeyfile;
    writeFile(path, original);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    EXPECT_EQ(putUnderSizeLimit(1024, "ipv4", "method", "manual", path), 0);
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(listDir(dir.path()), Names{"conn.nmconnection"});
    // A new section at the end fails the same way.
    EXPECT_EQ(putUnderSizeLimit(1024, "ipv6", "method", "auto", path), 0);
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(listDir(dir.path()), Names{"conn.nmconnection"});
    // Without the limit the same write goes through.
    EXPECT_EQ(putUnderSizeLimit(RLIM_INFINITY, "ipv4", "method", "manual", path), 1);
    EXPECT_EQ(get("ipv4", "method", "", path), "manual");
}

TEST(KeyfileSafety, FailedInPlaceWriteIsReported) {
    TempDir dir;
    const std::string path = dir.file("conn.nmconnection");
    const std::string original = padded(3000) + kKeyfile;
    writeFile(path, original);
    // method=auto -> method=dhcp has the same length: written in place, past the limit.
    EXPECT_EQ(putUnderSizeLimit(1024, "ipv4", "method", "dhcp", path), 0);
    // The line lies beyond byte 3030, so the write fails at its first byte and nothing has
    // changed. There is no temporary file to fall back on here, which is why the result 0 matters.
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(putUnderSizeLimit(RLIM_INFINITY, "ipv4", "method", "dhcp", path), 1);
    EXPECT_EQ(get("ipv4", "method", "", path), "dhcp");
}

TEST(KeyfileSafety, FailedNewFileLeavesNothing) {
    TempDir dir;
    const std::string path = dir.file("wlan0.nmconnection");
    // The complete file would take 21 bytes, so a limit of 4 stops it inside the header. Neither
    // the target nor the temporary file may remain.
    EXPECT_EQ(putUnderSizeLimit(4, "wifi", "ssid", "Field-AP", path), 0);
    EXPECT_EQ(listDir(dir.path()), Names{});
    EXPECT_EQ(putUnderSizeLimit(RLIM_INFINITY, "wifi", "ssid", "Field-AP", path), 1);
    EXPECT_EQ(readFile(path), "[wifi]\nssid=Field-AP\n");
}

TEST(KeyfileBadInput, NulBytesAreCarriedOver) {
    TempDir dir;
    const std::string path = dir.file("f");
    // The length is explicit because the literal has NUL bytes inside: 4 for the header, 6 for the
    // k line, 5 for the line starting with a NUL, 5 for the j line.
    const std::string withNul("[s]\nk=a\0b\n\0[t]\nj=\0\0\n", 20);
    writeFile(path, withNul);
    EXPECT_EQ(get("s", "k", "D", path), "a");
    EXPECT_EQ(get("t", "j", "D", path), "D") << "a header behind a NUL is not a header";
    // Since [t] does not count as a header, j still belongs to s, and its value ends at the first
    // NUL.
    EXPECT_EQ(get("s", "j", "D", path), "");
    // Section s runs to the end of the file, so z goes after the last line and the bytes before it
    // are copied unchanged.
    EXPECT_EQ(ini_puts("s", "z", "1", path.c_str()), 1);
    EXPECT_EQ(readFile(path), withNul + "z=1\n");
    EXPECT_EQ(ini_puts("s", "k", "new", path.c_str()), 1);
    // Replacing k drops its whole old line, including the b behind the NUL. The other NUL bytes
    // stay, and 20 + 4 for z leaves 24 bytes because k=new is as long as the line it replaces.
    EXPECT_EQ(readFile(path), std::string("[s]\nk=new\n\0[t]\nj=\0\0\nz=1\n", 24));

    const std::string zeros(1000, '\0');
    writeFile(path, zeros);
    EXPECT_EQ(get("s", "k", "D", path), "D");
    EXPECT_EQ(ini_puts("s", "k", "v", path.c_str()), 1);
    // The zeros do not end in a line feed, so one is added before the new header.
    EXPECT_EQ(readFile(path), zeros + "\n[s]\nk=v\n");
}

TEST(KeyfileBadInput, HugeLinesAndNoLineFeeds) {
    TempDir dir;
    const std::string path = dir.file("f");
    // One section line followed by a mebibyte without a line feed, which has to be read and copied
    // in many pieces.
    const std::string huge = "[s]\n" + std::string(1 << 20, 'x');
    writeFile(path, huge);
    EXPECT_EQ(get("s", "k", "D", path), "D");
    EXPECT_EQ(ini_puts("s", "k", "v", path.c_str()), 1);
    EXPECT_EQ(readFile(path), huge + "\nk=v\n");

    writeFile(path, "[s] k=1 j=2");
    // Text behind the closing bracket is ignored, so k=1 on the header line is not a key and the
    // write below adds a line of its own.
    EXPECT_EQ(get("s", "k", "D", path), "D");
    EXPECT_EQ(ini_puts("s", "k", "2", path.c_str()), 1);
    EXPECT_EQ(readFile(path), "[s] k=1 j=2\nk=2\n");

    writeFile(path, "k=v");
    EXPECT_EQ(get("", "k", "D", path), "v");
}

TEST(KeyfileBadInput, NotAFileGivesDefaultOrZero) {
    TempDir dir;
    const std::string asDir = dir.file("conn.nmconnection");
    ASSERT_EQ(mkdir(asDir.c_str(), 0755), 0);
    const std::string fifo = dir.file("fifo.nmconnection");
    // Opening a FIFO for reading normally blocks until a writer appears, so an engine that did
    // that would hang here instead of returning the default.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {asDir, fifo, dir.file("missing/f"), dir.path() + "/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(get("s", "k", "D", path), "D");
        EXPECT_EQ(ini_puts("s", "k", "v", path.c_str()), 0);
    }
    EXPECT_TRUE(S_ISDIR(statOf(asDir).st_mode));
    EXPECT_EQ(listDir(asDir), Names{});

    // A device that never ends must not keep the scan going: a child that is
    // still reading after a few seconds is killed and the test fails.
    pid_t pid = fork();
    if (pid == 0) {
        // SIGALRM ends the child if it is still running, and WIFEXITED is then false in the
        // parent.
        alarm(5);
        char buffer[8];
        int len = ini_getstring("s", "k", "D", buffer, sizeof buffer, "/dev/zero");
        // Exit status 0 means success here: the default came back with length 1 and the write was
        // refused.
        _exit(len == 1 && buffer[0] == 'D' && ini_puts("s", "k", "v", "/dev/zero") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(listDir(dir.path()), (Names{"conn.nmconnection", "fifo.nmconnection"}));
}

TEST(KeyfileBadInput, RefusedWritesChangeNothing) {
    TempDir dir;
    const std::string path = dir.file("conn.nmconnection");
    writeFile(path, kKeyfile);
    const std::string backup = dir.file("conn.nmconnection~");
    writeFile(backup, kKeyfile);
    // Key and value are plain pointers so that rows can hold null. A null key or value is refused
    // with 0 and does not delete anything.
    struct Row {
        const char* section;
        const char* key;
        const char* value;
        std::string file;
    };
    const std::vector<Row> rows = {
        {"ipv4", "dns", "8.8.8.8\n[ipv6]\nmethod=ignore", path}, // line feed in the value
        {"ipv4", "dns\nx", "1", path},
        {"ipv4\n[x]", "dns", "1", path},
        {"ipv4", nullptr, "1", path},
        {"ipv4", "dns", nullptr, path},
        {"ipv4", "dns", "1", backup}, // would be its own temporary file
        {"ipv4", "dns", "1", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ini_puts(r.section, r.key, r.value, r.file.c_str()), 0);
    }
    // Kept out of the table because the file member is a std::string and cannot stand for a null
    // path.
    EXPECT_EQ(ini_puts("ipv4", "dns", "1", nullptr), 0);
    EXPECT_EQ(readFile(path), kKeyfile);
    EXPECT_EQ(readFile(backup), kKeyfile);
    EXPECT_EQ(listDir(dir.path()), (Names{"conn.nmconnection", "conn.nmconnection~"}));
}

} // namespace
