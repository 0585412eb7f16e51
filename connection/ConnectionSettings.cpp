#include "connection/ConnectionSettings.h"

#include "keyfile/KeyfileNames.h"
#include "privileged/PermissionsHandler.h"
#include "privileged/RunLock.h"
#include "trace/Trace.h"
#include "transaction/KeyfileTransaction.h"
#include "transaction/Recovery.h"
#include "files/Replacement.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const debugDirectoryVariable = "ORVIK_NETWORKMANAGER_DEBUG_PATH";
const char* const testDirectoryName = "Ethernet_Test_Connections";
// The settle program holds the directory for its own run, which its unit
// ends by then: a longer wait is a settle run that hangs.
const std::chrono::seconds settleBound(30);

// A status query that fails for any reason (missing, permission denied, a
// file where a directory was expected, a link loop) counts as "not a
// directory", so the search simply moves on to the next rule.
bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Why NetworkManager would not load the file as a profile, judged on the
// file the locator then reads (a link's target, as NetworkManager judges it
// too); empty when it would, or when the file cannot be opened, which the
// locator then cannot read either.
std::string whyNotLoaded(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    struct stat status {};
    std::string why;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        why = whyNetworkManagerRefuses(status);
    }
    ::close(fd);
    return why;
}

// The instance exists before main runs.
ConnectionSettings* const processInstance = &ConnectionSettings::getInstance();

} // namespace

ConnectionSettings::ConnectionSettings()
    : save(ethernetConnectionPath, wifiConnectionPath,
           {[this] { return takeDirectory(false); },
            [this] {
                if (directoryLock != nullptr) {
                    directoryLock->release();
                }
            }}),
      handlerSearch(permissions::Search::Path) {}
ConnectionSettings::~ConnectionSettings() = default;

ConnectionSettings& ConnectionSettings::getInstance() {
    static ConnectionSettings instance;
    return instance;
}

bool ConnectionSettings::shareDirectoryWithSettle() {
    directoryLock = std::make_unique<RunLock>(RunLock::defaultDirectory, RunLock::directoryName);
    return takeDirectory(true);
}

bool ConnectionSettings::takeDirectory(bool atStart) {
    if (directoryLock == nullptr) {
        return true;
    }
    const std::string directory = kSystemConnectionDirectory;
    RunLock::Outcome outcome = directoryLock->take();
    if (outcome == RunLock::Outcome::HeldByAnother) {
        traceOut("Waiting for orvik-network-settle to finish with " + directory);
        outcome = directoryLock->takeWithin(settleBound);
    }
    const std::string prefix = atStart ? "Error: " : "Error: Unable to save: ";
    const std::string suffix = atStart ? "; nothing was changed" : "";
    switch (outcome) {
    case RunLock::Outcome::Taken:
        return true;
    case RunLock::Outcome::HeldByAnother: {
        const std::string cause = "orvik-network-settle has held " + directory + " for " +
                                  std::to_string(settleBound.count()) + " s";
        traceErr(prefix + cause + suffix);
        if (!atStart) {
            noteFailure(directory, cause);
        }
        return false;
    }
    case RunLock::Outcome::CannotTell: {
        const std::string cause = "to tell whether orvik-network-settle is at work on " +
                                  directory + ": " + directoryLock->reason();
        traceErr(prefix + (atStart ? "Unable " : "unable ") + cause + suffix);
        if (!atStart) {
            noteFailure(directory, "unable " + cause);
        }
        return false;
    }
    }
    return false;
}

void ConnectionSettings::init(int runMode) {
    missingDirectorySaid = false;
    if (runMode == 0) {
        networkManagerDirectoryPath = kSystemConnectionDirectory;
    } else if (runMode == 1) {
        networkManagerDirectoryPath = resolveDebugDirectory();
    }
    traceOut("NetworkManagerDirectoryPath: " + networkManagerDirectoryPath);
    // A save cut short by a crash or a power cut is finished first, so that
    // the keyfiles found are the ones NetworkManager loads.
    recoverBeforeLocating(networkManagerDirectoryPath);
    // Settled: the settle program may have it until a save takes it back.
    if (directoryLock != nullptr) {
        directoryLock->release();
    }
    locateConnectionFiles();
}

// When the working directory cannot be determined (removed, or a parent not
// searchable) the relative "." stands for it, and ".." for its parent.
std::string ConnectionSettings::resolveDebugDirectory() {
    missingDirectorySaid = false;
    const char* fromEnvironment = std::getenv(debugDirectoryVariable);
    const bool named = fromEnvironment != nullptr && *fromEnvironment != '\0';
    if (named && isDirectory(fromEnvironment)) {
        return fromEnvironment;
    }

    std::error_code ec;
    fs::path current = fs::current_path(ec);
    fs::path parent;
    if (ec || current.empty()) {
        current = ".";
        parent = "..";
    } else {
        parent = current.has_relative_path() ? current.parent_path() : current;
    }

    const fs::path candidates[] = {current / testDirectoryName,
                                   current / "gtkTest" / testDirectoryName,
                                   parent / testDirectoryName};
    std::string chosen = candidates[0].string();
    bool found = false;
    for (const fs::path& candidate : candidates) {
        if (isDirectory(candidate)) {
            chosen = candidate.string();
            found = true;
            break;
        }
    }
    if (named) {
        // One line for the operator's mistake; the listing of a fall-back
        // that is missing too then says nothing more.
        traceErr(std::string(debugDirectoryVariable) + " names " + fromEnvironment +
                 ", which is not a directory: using " + chosen + " instead" +
                 (found ? "" : ", which does not exist either"));
        missingDirectorySaid = !found;
    }
    return chosen;
}

std::vector<std::string> ConnectionSettings::listConnectionFiles() {
    std::vector<std::string> names;
    try {
        for (const fs::directory_entry& entry :
             fs::directory_iterator(networkManagerDirectoryPath)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || isIgnoredByNetworkManager(name)) {
                continue;
            }
            const std::string why = whyNotLoaded(networkManagerDirectoryPath + "/" + name);
            if (!why.empty()) {
                traceErr("Passing over " + networkManagerDirectoryPath + "/" + name +
                         ": NetworkManager does not load it: " + why);
                continue;
            }
            names.push_back(name);
        }
    } catch (const fs::filesystem_error& error) {
        if (!missingDirectorySaid) {
            traceErr("Error: Unable to list the connection directory " +
                     networkManagerDirectoryPath + ": " + error.code().message());
        }
    }
    return names;
}

void ConnectionSettings::findEthernetConnection(const std::vector<std::string>& fileNames) {
    ethernetConnectionPath.clear();
    for (const std::string& name : fileNames) {
        std::string path = networkManagerDirectoryPath + "/" + name;
        if (readValue("connection", "type", "unknown", path) == "ethernet") {
            ethernetConnectionPath = path;
            return;
        }
    }
    traceOut("No Ethernet Connection Exists");
}

void ConnectionSettings::findWifiConnection(const std::vector<std::string>& fileNames) {
    wifiConnectionPath.clear();
    for (const std::string& name : fileNames) {
        std::string path = networkManagerDirectoryPath + "/" + name;
        if (readValue("connection", "type", "unknown", path) == "wifi") {
            wifiConnectionPath = path;
            return;
        }
    }
    traceOut("No Wifi Connection Exists");
}

void ConnectionSettings::locateConnectionFiles() {
    std::vector<std::string> names = listConnectionFiles();
    findEthernetConnection(names);
    traceOut("Ethernet Connection Path: " + ethernetConnectionPath);
    findWifiConnection(names);
    traceOut("Wifi Connection Path: " + wifiConnectionPath);
}

std::string ConnectionSettings::getEthernetPath() const {
    return ethernetConnectionPath;
}

const std::string& ConnectionSettings::getWifiPath() const {
    return wifiConnectionPath;
}

const std::string& ConnectionSettings::getDirectoryPath() const {
    return networkManagerDirectoryPath;
}

std::string ConnectionSettings::currentFileOf(const std::string& path) const {
    if (const KeyfileTransaction* transaction = save.transaction()) {
        if (const std::string* working = transaction->workingCopyOf(path)) {
            return *working;
        }
    }
    return path;
}

bool ConnectionSettings::beginSave() {
    return save.begin();
}

bool ConnectionSettings::commitSave() {
    return save.commit(networkManagerDirectoryPath);
}

void ConnectionSettings::abandonSave() {
    save.abandon();
}

bool ConnectionSettings::writeEthernetRecord(const std::string& record, std::string& error) {
    return save.writeEthernetRecord(record, error);
}

bool ConnectionSettings::removeConnectionFile(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    if (KeyfileTransaction* transaction = save.transaction()) {
        transaction->remove(path);
        return true;
    }
    if (::unlink(path.c_str()) != 0) {
        return errno == ENOENT;
    }
    // Gone for good before anyone is told.
    durable_sync_parent(path.c_str());
    return true;
}

bool ConnectionSettings::callPermissionsHandler(const std::string& action,
                                                const std::string& argument, int markFd,
                                                char mark, char failMark) {
    return permissions::callHandler(action, argument, handlerSearch, markFd, mark, failMark);
}
