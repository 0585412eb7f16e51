#include "connection/ConnectionSettings.h"

#include "files/Replacement.h"
#include "keyfile/KeyfileLines.h"
#include "keyfile/KeyfileNames.h"
#include "transaction/KeyfileTransaction.h"
#include "keyfile/KeyfileValue.h"
#include "privileged/PermissionsHandler.h"
#include "transaction/Recovery.h"
#include "privileged/RunLock.h"
#include "transaction/SaveRecords.h"
#include "trace/Trace.h"
#include "keyfile/keyfile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

const char ethernetTemplate[] = "[connection]\n"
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

const char wifiTemplate[] = "[connection]\n"
                            "id=new_wifi_connection\n"
                            "type=wifi\n"
                            "interface-name=wlan0"
                            "\n[wifi]\n"
                            "ssid=my_new_wifi"
                            "\n[ipv4]\n"
                            "method=auto"
                            "\n[proxy]";

// A status query that fails for any reason (missing, permission denied, a
// file where a directory was expected, a link loop) counts as "not a
// directory", so the search simply moves on to the next rule.
bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Far more than any profile holds. A larger file is left to the engine,
// whose memory use does not grow with the file: the locator reads every file
// of the directory.
const off_t maxKeyfileText = 1 << 20;

// The whole text of a keyfile; none when it cannot be read as one (missing,
// no regular file, too large), and the engine then answers as it does for
// such a file.
std::optional<std::string> keyfileText(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::string text;
    const bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_size <= maxKeyfileText && durable::readAll(fd, text);
    ::close(fd);
    if (!read) {
        return std::nullopt;
    }
    return text;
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

// Where NetworkManager reads the key, when the engine would read or write
// another line; none when the engine agrees with it.
std::optional<keyfilelines::Place> placeWhereTheEngineDiffers(const std::string& text,
                                                              const std::string& section,
                                                              const std::string& key) {
    keyfilelines::Place place = keyfilelines::locate(text, section, key);
    if (place.engineAgrees) {
        return std::nullopt;
    }
    return place;
}

// Writes a key given twice, or one whose name stands in another case, on
// the line NetworkManager reads (or adds it where NetworkManager will read
// it), and changes nothing else; none when the engine writes it there itself.
std::optional<bool> writeOnNetworkManagersLine(const std::string& section, const std::string& key,
                                               const std::string& value, const std::string& file,
                                               int flags, std::string& reason) {
    // The engine refuses these itself.
    if (section.find('\n') != std::string::npos || key.find('\n') != std::string::npos ||
        value.find('\n') != std::string::npos || file.empty() || file.back() == '~') {
        return std::nullopt;
    }
    const std::optional<std::string> text = keyfileText(file);
    if (!text) {
        return std::nullopt;
    }
    const auto place = placeWhereTheEngineDiffers(*text, section, key);
    if (!place) {
        return std::nullopt;
    }
    const bool verbatim = (flags & INI_PUT_VERBATIM) != 0;
    if (place->line) {
        const std::size_t all = std::string::npos;
        const std::string stored = verbatim ? keyfilelines::rawValue(*text, *place->line, all)
                                            : keyfilelines::engineValue(*text, *place->line, all);
        if (stored == value) {
            return true;
        }
    }
    const std::string changed = keyfilelines::withKeyLine(
        *text, *place, section, keyfilelines::keyLine(key, value, verbatim));
    return durable::replaceFile(file, changed, 0600, reason);
}

// The instance exists before main runs.
ConnectionSettings* const processInstance = &ConnectionSettings::getInstance();

} // namespace

ConnectionSettings::ConnectionSettings() = default;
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
    if (transaction != nullptr) {
        if (const std::string* working = transaction->workingCopyOf(path)) {
            return *working;
        }
    }
    return path;
}

std::string ConnectionSettings::readValue(const std::string& section, const std::string& key,
                                          const std::string& defaultValue,
                                          const std::string& path) {
    // A key given twice, or in another case, is read where NetworkManager
    // reads it; every other key as the engine reads it.
    const std::string file = currentFileOf(path);
    if (const std::optional<std::string> text = keyfileText(file)) {
        if (const auto place = placeWhereTheEngineDiffers(*text, section, key)) {
            return place->line ? keyfilelines::engineValue(*text, *place->line, 99)
                               : defaultValue.substr(0, 99);
        }
    }
    char buffer[100];
    buffer[0] = '\0';
    ini_getstring(section.c_str(), key.c_str(), defaultValue.c_str(), buffer,
                  static_cast<int>(sizeof buffer), file.c_str());
    return std::string(buffer);
}

bool ConnectionSettings::writeValue(const std::string& section, const std::string& key,
                                    const std::string& value, const std::string& path) {
    return writeWithFlags(section, key, value, path, 0);
}

// NetworkManager takes the last line of a key, so the one written must be
// the only one left.

bool ConnectionSettings::writeWithFlags(const std::string& section, const std::string& key,
                                        const std::string& value, const std::string& path,
                                        int flags) {
    flags |= INI_PUT_ONE_LINE;
    std::string file = path;
    if (transaction != nullptr && !path.empty()) {
        if (!transaction->stage(path, file)) {
            traceErr("Error: Unable to write key '" + key + "' in section '" + section + "' of " +
                     path + ": " + transaction->error());
            noteFailure(path, transaction->error());
            return false;
        }
        // A working copy: the commit makes it durable once, not every key.
    }
    std::string reason;
    if (const std::optional<bool> done =
            writeOnNetworkManagersLine(section, key, value, file, flags, reason)) {
        if (!*done) {
            traceErr("Error: Unable to write key '" + key + "' in section '" + section + "' of " +
                     path + ": " + reason);
            noteFailure(path, reason);
        }
        return *done;
    }
    errno = 0;
    if (ini_puts_flags(section.c_str(), key.c_str(), value.c_str(), file.c_str(), flags) == 0) {
        // The engine gives no reason but the system's, when a call failed.
        const std::string cause =
            errno != 0 ? durable::errorText() : "the keyfile engine could not write the key";
        // The value may be the Wi-Fi password: name the place, never the value.
        traceErr("Error: Unable to write key '" + key + "' in section '" + section + "' of " +
                 path + ": " + cause);
        noteFailure(path, cause);
        return false;
    }
    return true;
}

std::optional<std::string> ConnectionSettings::readRawValue(const std::string& section,
                                                            const std::string& key,
                                                            const std::string& path) {
    const std::string file = currentFileOf(path);
    if (const std::optional<std::string> text = keyfileText(file)) {
        if (const auto place = placeWhereTheEngineDiffers(*text, section, key)) {
            if (!place->line) {
                return std::nullopt;
            }
            return keyfilelines::rawValue(*text, *place->line, INI_BUFFERSIZE - 1);
        }
    }
    // No line can hold a line feed, so this default tells a missing key.
    const char* const missing = "\n";
    char buffer[INI_BUFFERSIZE];
    buffer[0] = '\0';
    ini_getraw(section.c_str(), key.c_str(), missing, buffer, static_cast<int>(sizeof buffer),
               file.c_str());
    if (std::strcmp(buffer, missing) == 0) {
        return std::nullopt;
    }
    return std::string(buffer);
}

std::string ConnectionSettings::readWifiMode(const std::string& path) {
    if (readValue("connection", "type", "", path) != "wifi") {
        return "";
    }
    return keyfilevalue::wifiMode(readRawValue("wifi", "mode", path).value_or(""));
}

bool ConnectionSettings::writeEncodedValue(const std::string& section, const std::string& key,
                                           const std::string& value, const std::string& path) {
    return writeWithFlags(section, key, value, path, INI_PUT_VERBATIM);
}

std::string ConnectionSettings::defaultEthernetPath() const {
    return networkManagerDirectoryPath + "/ethernet.nmconnection";
}

std::string ConnectionSettings::defaultWifiPath() const {
    return networkManagerDirectoryPath + "/wlan0.nmconnection";
}

std::string ConnectionSettings::newProfilePath(const std::string& stem,
                                              const std::string& replacing) const {
    // The default name, unless it holds anything but the profile replaced:
    // then the first free one of "<stem>-2.nmconnection", "<stem>-3...".
    for (int n = 1; n < 1000; ++n) {
        const std::string path = networkManagerDirectoryPath + "/" + stem +
                                 (n == 1 ? "" : "-" + std::to_string(n)) + ".nmconnection";
        struct stat status {};
        if (path == replacing ||
            (transaction != nullptr && transaction->workingCopyOf(path) != nullptr) ||
            (::lstat(path.c_str(), &status) != 0 && errno == ENOENT)) {
            return path;
        }
    }
    return "";
}

bool ConnectionSettings::createDefaultConnection(std::string& field, const char* stem,
                                                 const std::string& bytes, const char* kind) {
    // No save overwrites a profile other than the one it replaces.
    const std::string path = newProfilePath(stem, field);
    if (path.empty()) {
        traceErr(std::string("Failed to create new ") + kind + " connection file at: " +
                 networkManagerDirectoryPath + "/" + stem + ".nmconnection");
        traceErr("Error: every name for a new profile is taken");
        noteFailure(networkManagerDirectoryPath + "/" + stem + ".nmconnection",
                    "every name for a new profile is taken");
        return false;
    }
    field = path;
    std::string reason;
    bool ok = false;
    if (transaction != nullptr) {
        std::string working;
        ok = transaction->stageContents(field, bytes, working);
        reason = transaction->error();
    } else {
        // Exactly 0600 whatever the umask: the profile will hold the settings.
        ok = durable::replaceFile(field, bytes, 0600, reason, durable::Target::Renewed);
    }
    if (!ok) {
        traceErr(std::string("Failed to create new ") + kind + " connection file at: " + field);
        traceErr("Error: " + reason);
        noteFailure(field, reason);
        return false;
    }
    traceOut(std::string("New ") + kind + " connection file created at: " + field);
    return true;
}

bool ConnectionSettings::createDefaultEthernetConnection() {
    return createDefaultConnection(ethernetConnectionPath, "ethernet",
                                   std::string(ethernetTemplate, sizeof ethernetTemplate - 1),
                                   "Ethernet");
}

bool ConnectionSettings::createDefaultWifiConnection() {
    return createDefaultConnection(wifiConnectionPath, "wlan0",
                                   std::string(wifiTemplate, sizeof wifiTemplate - 1), "Wi-Fi");
}

void ConnectionSettings::noteFailure(const std::string& file, const std::string& cause) {
    if (saveFailure.cause.empty()) {
        saveFailure = {file, cause};
    }
}

bool ConnectionSettings::beginSave() {
    abandonSave();
    saveFailure = {};
    transaction = std::make_unique<KeyfileTransaction>();
    savedEthernetPath = ethernetConnectionPath;
    savedWifiPath = wifiConnectionPath;
    // Held until the save is committed or abandoned: the settle program
    // would take its working copies for leftovers and its record for one
    // that a power cut left.
    saveRefused = !takeDirectory(false);
    return !saveRefused;
}

bool ConnectionSettings::commitSave() {
    if (transaction == nullptr) {
        return true;
    }
    if (saveRefused) {
        abandonSave();
        return false;
    }
    if (!transaction->commit(networkManagerDirectoryPath)) {
        traceErr("Error: Unable to save the connection files: " + transaction->error());
        noteFailure("", transaction->error());
        abandonSave();
        return false;
    }
    transaction.reset();
    if (savedRecord != nullptr) {
        savedRecord->keep();
        savedRecord.reset();
    }
    if (directoryLock != nullptr) {
        directoryLock->release();
    }
    return true;
}

void ConnectionSettings::abandonSave() {
    if (savedRecord != nullptr) {
        // The record must not tell of a save that was not made.
        std::string reason;
        if (savedRecord->restore(reason)) {
            traceOut(std::string("Restored ") + kEthernetUpdateSettingsPath);
        } else {
            traceErr(std::string("Error: Unable to restore ") + kEthernetUpdateSettingsPath +
                     ": " + reason);
        }
        savedRecord.reset();
    }
    if (transaction != nullptr) {
        transaction.reset();
        ethernetConnectionPath = savedEthernetPath;
        wifiConnectionPath = savedWifiPath;
    }
    if (directoryLock != nullptr) {
        directoryLock->release();
    }
    saveRefused = false;
}

bool ConnectionSettings::removeConnectionFile(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    if (transaction != nullptr) {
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

bool ConnectionSettings::writeEthernetRecord(const std::string& record, std::string& error) {
    if (transaction == nullptr) {
        return writeEthernetUpdateRecord(kEthernetUpdateSettingsPath, record, error);
    }
    if (savedRecord != nullptr) {
        // Written again in the same save: what the save replaced stays aside.
        if (!writeEthernetUpdateRecord(kEthernetUpdateSettingsPath, record, error)) {
            noteFailure(kEthernetUpdateSettingsPath, error);
            return false;
        }
        return true;
    }
    auto replacement = std::make_unique<RecordReplacement>();
    if (!replacement->replace(kEthernetUpdateSettingsPath, record, error)) {
        noteFailure(kEthernetUpdateSettingsPath, error);
        return false;
    }
    savedRecord = std::move(replacement);
    return true;
}

bool ConnectionSettings::unquoteListValues(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    const std::string file = currentFileOf(path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        const std::string cause = durable::errorText();
        traceErr("Error: Unable to read " + path + ": " + cause);
        noteFailure(path, cause);
        return false;
    }
    struct stat status {};
    std::string original;
    std::string why;
    if (::fstat(fd, &status) != 0) {
        why = durable::errorText();
    } else if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
    } else if (!durable::readAll(fd, original)) {
        why = durable::errorText();
    }
    ::close(fd);
    if (!why.empty()) {
        traceErr("Error: Unable to read " + path + ": " + why);
        noteFailure(path, why);
        return false;
    }
    const std::string fixed = unquoteListValuesText(original);
    timespec request{0, 50000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) {
        request = remaining;
    }
    if (fixed == original) {
        return true;
    }
    std::string reason;
    if (!durable::replaceFile(file, fixed, status.st_mode & 07777, reason)) {
        traceErr("Error: Unable to rewrite " + path + ": " + reason);
        noteFailure(path, reason);
        return false;
    }
    return true;
}

bool ConnectionSettings::callPermissionsHandler(const std::string& action,
                                                const std::string& argument, int markFd,
                                                char mark, char failMark) {
    return permissions::callHandler(action, argument, handlerSearch, markFd, mark, failMark);
}
