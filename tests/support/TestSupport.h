// Small helpers shared by the test suites: scratch directories, whole-file
// reads and writes, and capturing what a piece of code prints.
#ifndef ORVIK_TESTS_TESTSUPPORT_H
#define ORVIK_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <vector>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace testsupport {

// The default profiles as the program must write them, byte for byte (189 and
// 117 bytes, no line feed at the end).
inline const std::string kEthernetTemplate = "[connection]\n"
                                             "id=new_ethernet_connection\n"
                                             "type=ethernet\n"
                                             "autoconnect-priority=-999\n"
                                             "interface-name=eth0\n"
                                             "\n[ethernet]\n"
                                             "\n[ipv4]\n"
                                             "method=auto\n"
                                             "\n[ipv6]\n"
                                             "addr-gen-mode=stable-privacy\n"
                                             "method=auto\n"
                                             "\n[proxy]";

inline const std::string kWifiTemplate = "[connection]\n"
                                         "id=new_wifi_connection\n"
                                         "type=wifi\n"
                                         "interface-name=wlan0"
                                         "\n[wifi]\n"
                                         "ssid=my_new_wifi"
                                         "\n[ipv4]\n"
                                         "method=auto"
                                         "\n[proxy]";

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir() { make(); }
    ~TempDir() { remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Removes the directory and makes a fresh one under $TMPDIR as it is
    // now (after a private /tmp took its place, see PrivateTmp.h).
    void remake() {
        remove();
        make();
    }

private:
    void make() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvik-test-XXXXXX";
        char* made = mkdtemp(tmpl.data());
        if (made == nullptr) {
            ADD_FAILURE() << "mkdtemp failed in " << (base && *base ? base : "/tmp");
        }
        path_ = tmpl;
    }
    void remove() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }

    std::string path_;
};

// A file made here is 0600 whatever the umask, as NetworkManager requires of a
// keyfile; an existing one keeps its mode.
inline void writeFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The names in a directory, sorted.
inline std::vector<std::string> listNames(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Redirects a standard stream (fd 1 or 2, and its stdio and iostream buffers)
// into a file for the capture's lifetime; text() returns what was written.
class Capture {
public:
    explicit Capture(int fd) : fd_(fd) {
        fflush(fd_ == 1 ? stdout : stderr);
        std::fflush(nullptr);
        char name[] = "/tmp/orvik-capture-XXXXXX";
        tmpFd_ = mkstemp(name);
        path_ = name;
        saved_ = dup(fd_);
        dup2(tmpFd_, fd_);
    }
    ~Capture() {
        restore();
        std::remove(path_.c_str());
    }

    std::string text() {
        restore();
        return readFile(path_);
    }

private:
    void restore() {
        if (saved_ < 0) {
            return;
        }
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        close(tmpFd_);
        saved_ = -1;
    }

    int fd_;
    int tmpFd_ = -1;
    int saved_ = -1;
    std::string path_;
};

// What a piece of code printed on standard output and standard error.
struct Output {
    std::string out;
    std::string err;
};

template <typename Fn> Output captured(Fn&& fn) {
    Capture out(1);
    Capture err(2);
    fn();
    Output result;
    result.out = out.text();
    result.err = err.text();
    return result;
}

} // namespace testsupport

#endif
