// Runs one "Save And Exit" in a child process: a fresh process image for the
// toolkit, and room for faults that must not reach the test runner (a file
// size limit, a private mount namespace). The child leaves what it saw in a
// result directory that the parent inspects.
#ifndef ORVIK_TESTS_FAULTS_SAVECHILD_H
#define ORVIK_TESTS_FAULTS_SAVECHILD_H

#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Operator.h"
#include "PrivateTmp.h"
#include "TestSupport.h"

namespace savechild {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

inline Files snapshot(const std::string& dir) {
    Files files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        files[name] = e.is_directory() ? std::string("<directory>")
                                       : testsupport::readFile(e.path().string());
    }
    return files;
}

struct Scenario {
    const char* name;
    Files files;                                      // the connection directory before the run
    std::function<void(NetworkManagerWindow&)> enter; // what the operator types and selects
    std::string expectedCall; // handler arguments after a successful save, one per line
};

enum class Fault {
    None,
    FileSizeLimit,      // RLIMIT_FSIZE of `amount` bytes during the save
    FullFilesystem,     // the directory is a tmpfs of `amount` bytes, filled by the keyfiles
    ReadOnly,           // the directory is bind-mounted read-only
    KeyfileIsDirectory, // the keyfile named `target` is replaced by a directory
    DirectorySyncFails, // every sync of a directory fails with EIO during the save
};

// Read by the runner's own fsync (it stands in for the C library's in the
// whole process, see SaveFaultsTest.cpp); set only in a child.
inline bool failDirectorySyncs = false;

struct Plan {
    Fault fault = Fault::None;
    long amount = 0;
    std::string target;
};

struct Result {
    bool childOk = false;    // the child got as far as the save
    std::string problem;     // why not
    bool windowOpen = false; // the save was refused: the window stays
    bool ethernetDialog = false;
    bool wifiDialog = false;
    Files after;
    std::string handlerLog;
    std::string err;
};

inline void writeText(const std::string& path, const std::string& text) {
    testsupport::writeFile(path, text);
}

// A private mount namespace: what the child mounts vanishes with it.
inline bool privateMounts() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Whether this process may make private mounts (root in a namespace-capable
// environment); probed in a child so that the runner stays untouched.
inline bool mountsAvailable() {
    testsupport::TempDir probe;
    pid_t pid = fork();
    if (pid == 0) {
        bool ok =
            privateMounts() && mount("none", probe.path().c_str(), "tmpfs", 0, "size=8k") == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] inline void childMain(const Scenario& s, const Plan& plan, const std::string& dir,
                                   const std::string& results, const std::string& handlerBin) {
    auto giveUp = [&](const std::string& why) {
        writeText(results + "/problem", why);
        _exit(3);
    };
    // Trace lines must not land in a file that the size limit would cut.
    std::string errPath = results + "/stderr";
    if (plan.fault == Fault::FileSizeLimit) {
        errPath = "/dev/null";
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        std::freopen(errPath.c_str(), "w", stderr) == nullptr) {
        giveUp("cannot redirect the child's output");
    }
    setenv("PATH", (handlerBin + ":" + std::string(std::getenv("PATH"))).c_str(), 1);
    setenv("ORVIK_HANDLER_LOG", (results + "/handler.log").c_str(), 1);
    // Nothing is drawn: skip the accessibility bus and the GL renderer.
    setenv("GTK_A11Y", "none", 1);
    setenv("GSK_RENDERER", "cairo", 1);

    // The record of an Ethernet save goes to a /tmp of the child's own, where
    // one can be made; the run's directories stay where they are. Without
    // one an Ethernet save would write the machine's record: it is not made.
    if (!testsupport::usePrivateTmpKeeping(fs::path(dir).parent_path().string()) &&
        s.expectedCall.rfind("finalize_ethernet", 0) == 0) {
        giveUp("no private /tmp for the record of an Ethernet save");
    }
    if (plan.fault == Fault::FullFilesystem || plan.fault == Fault::ReadOnly) {
        if (!privateMounts()) {
            giveUp("no private mount namespace");
        }
    }
    if (plan.fault == Fault::FullFilesystem) {
        const std::string opts = "size=" + std::to_string(plan.amount) + ",mode=0755";
        if (mount("none", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
            giveUp("cannot mount a tmpfs");
        }
    }
    for (const auto& [name, bytes] : s.files) {
        writeText(dir + "/" + name, bytes);
        if (testsupport::readFile(dir + "/" + name) != bytes) {
            giveUp("the scenario's files do not fit the directory");
        }
        chmod((dir + "/" + name).c_str(), 0600);
    }
    if (plan.fault == Fault::ReadOnly) {
        if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            giveUp("cannot bind-mount read-only");
        }
    }
    if (!gtk_init_check()) {
        giveUp("cannot open a display");
    }
    Gtk::init_gtkmm_internals();
    std::unique_ptr<NetworkManagerWindow> w = op::openWindow(dir);
    w->set_visible(true);
    s.enter(*w);

    if (plan.fault == Fault::KeyfileIsDirectory) {
        const std::string path = dir + "/" + plan.target;
        // A file inside keeps a plain remove() from taking the directory away.
        if (std::remove(path.c_str()) != 0 || mkdir(path.c_str(), 0700) != 0) {
            giveUp("cannot replace the keyfile by a directory");
        }
        writeText(path + "/keep", "x");
    }
    Files before = snapshot(dir);

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    if (plan.fault == Fault::FileSizeLimit) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = static_cast<rlim_t>(plan.amount);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    failDirectorySyncs = plan.fault == Fault::DirectorySyncFails;
    w->onSaveAndExit();
    failDirectorySyncs = false;
    setrlimit(RLIMIT_FSIZE, &saved);

    fs::create_directory(results + "/after");
    for (const auto& [name, bytes] : snapshot(dir)) {
        writeText(results + "/after/" + name, bytes);
    }
    std::string flags;
    flags += w->get_visible() ? "open\n" : "closed\n";
    flags += w->getEthernetErrorDialog() != nullptr ? "ethernet-dialog\n" : "";
    flags += w->getWifiErrorDialog() != nullptr ? "wifi-dialog\n" : "";
    writeText(results + "/flags", flags);
    std::fflush(nullptr);
    _exit(0);
}

// A handler on PATH that logs its arguments to $ORVIK_HANDLER_LOG.
inline std::string makeHandler(const std::string& dir) {
    const std::string bin = dir + "/bin";
    fs::create_directories(bin);
    const std::string script = bin + "/orvik-network-permissions-handler";
    writeText(script, "#!/bin/sh\n"
                      "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo END; } "
                      ">>\"$ORVIK_HANDLER_LOG\"\n");
    chmod(script.c_str(), 0755);
    return bin;
}

// Starts the child; collect() waits for it and reads what it left.
class SaveRun {
public:
    SaveRun(const Scenario& s, const Plan& plan) : scenario_(s), plan_(plan) {
        dir_ = work_.file("connections");
        results_ = work_.file("results");
        bin_ = makeHandler(work_.path());
        start();
    }

    // Waits for the child and reads what it left. After a save the handler
    // call is awaited; after a refused one a stray call must have shown within
    // strayWait microseconds of the child's end (callers that collect a batch
    // wait once for all).
    Result collect(useconds_t strayWait = 300000) {
        Result r;
        const int status = reap();
        r.problem = testsupport::readFile(results_ + "/problem");
        r.childOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!r.childOk && r.problem.empty()) {
            r.problem = "child ended with status " + std::to_string(status);
        }
        const std::string flags = testsupport::readFile(results_ + "/flags");
        r.windowOpen = flags.find("open\n") == 0;
        r.ethernetDialog = flags.find("ethernet-dialog") != std::string::npos;
        r.wifiDialog = flags.find("wifi-dialog") != std::string::npos;
        r.after = snapshot(results_ + "/after");
        r.err = testsupport::readFile(results_ + "/stderr");
        const std::string log = results_ + "/handler.log";
        if (r.childOk && !r.windowOpen) {
            for (int i = 0; i < 100; ++i) {
                r.handlerLog = testsupport::readFile(log);
                if (r.handlerLog.find("END\n") != std::string::npos) {
                    break;
                }
                usleep(50000);
            }
        } else {
            usleep(strayWait);
            r.handlerLog = testsupport::readFile(log);
        }
        return r;
    }

    // Waits for the child once; its wait status. A child that could not open
    // the display (the shared X server, busy with many clients at once) never
    // reached the save: it is run again, from the start.
    int reap() {
        for (int attempt = 1; !reaped_; ++attempt) {
            waitpid(pid_, &status_, 0);
            if (attempt < 4 &&
                testsupport::readFile(results_ + "/problem") == "cannot open a display") {
                usleep(200000 * attempt);
                start();
                continue;
            }
            reaped_ = true;
        }
        return status_;
    }

    const std::string& dir() const { return dir_; }

private:
    void start() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove_all(results_, ec);
        fs::create_directories(dir_);
        fs::create_directories(results_);
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            childMain(scenario_, plan_, dir_, results_, bin_);
        }
    }

    const Scenario& scenario_;
    Plan plan_;
    testsupport::TempDir work_;
    std::string dir_;
    std::string results_;
    std::string bin_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

} // namespace savechild

#endif
