#include "connection/ConnectionSettings.h"

#include "connection/DurableFile.h"
#include "connection/Trace.h"
#include "keyfile/keyfile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const systemConnectionDirectory = "/etc/NetworkManager/system-connections";
const char* const debugDirectoryVariable = "ORVIK_NETWORKMANAGER_DEBUG_PATH";
const char* const testDirectoryName = "Ethernet_Test_Connections";
const char* const handlerProgram = "orvik-network-permissions-handler";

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

// Decimal text without allocation, for use between fork and exec.
void formatDecimal(char* out, int value) {
    char digits[16];
    int count = 0;
    unsigned int rest = value < 0 ? 0u - static_cast<unsigned int>(value) : value;
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && count < 15);
    if (value < 0) {
        *out++ = '-';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    *out = '\0';
}

// The instance exists before main runs.
ConnectionSettings* const processInstance = &ConnectionSettings::getInstance();

} // namespace

ConnectionSettings& ConnectionSettings::getInstance() {
    static ConnectionSettings instance;
    return instance;
}

void ConnectionSettings::init(int runMode) {
    if (runMode == 0) {
        networkManagerDirectoryPath = systemConnectionDirectory;
    } else if (runMode == 1) {
        networkManagerDirectoryPath = resolveDebugDirectory();
    }
    traceOut("NetworkManagerDirectoryPath: " + networkManagerDirectoryPath);
    locateConnectionFiles();
}

// When the working directory cannot be determined (removed, or a parent not
// searchable) the relative "." stands for it, and ".." for its parent.
std::string ConnectionSettings::resolveDebugDirectory() {
    const char* fromEnvironment = std::getenv(debugDirectoryVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0' && isDirectory(fromEnvironment)) {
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
    for (const fs::path& candidate : candidates) {
        if (isDirectory(candidate)) {
            return candidate.string();
        }
    }
    return candidates[0].string();
}

std::vector<std::string> ConnectionSettings::listConnectionFiles() {
    std::vector<std::string> names;
    try {
        for (const fs::directory_entry& entry :
             fs::directory_iterator(networkManagerDirectoryPath)) {
            if (entry.is_regular_file()) {
                names.push_back(entry.path().filename().string());
            }
        }
    } catch (const fs::filesystem_error& error) {
        traceErr(std::string("Error: ") + error.what());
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

std::string ConnectionSettings::readValue(const std::string& section, const std::string& key,
                                          const std::string& defaultValue,
                                          const std::string& path) {
    char buffer[100];
    buffer[0] = '\0';
    ini_getstring(section.c_str(), key.c_str(), defaultValue.c_str(), buffer,
                  static_cast<int>(sizeof buffer), path.c_str());
    return std::string(buffer);
}

bool ConnectionSettings::writeValue(const std::string& section, const std::string& key,
                                    const std::string& value, const std::string& path) {
    if (ini_puts(section.c_str(), key.c_str(), value.c_str(), path.c_str()) == 0) {
        // The value may be the Wi-Fi password: name the place, never the value.
        traceErr("Error: Unable to write key '" + key + "' in section '" + section + "' of " +
                 path);
        return false;
    }
    return true;
}

std::string ConnectionSettings::readRawValue(const std::string& section, const std::string& key,
                                             const std::string& defaultValue,
                                             const std::string& path) {
    char buffer[INI_BUFFERSIZE];
    buffer[0] = '\0';
    ini_getraw(section.c_str(), key.c_str(), defaultValue.c_str(), buffer,
               static_cast<int>(sizeof buffer), path.c_str());
    return std::string(buffer);
}

bool ConnectionSettings::writeEncodedValue(const std::string& section, const std::string& key,
                                           const std::string& value, const std::string& path) {
    if (ini_puts_flags(section.c_str(), key.c_str(), value.c_str(), path.c_str(),
                       INI_PUT_VERBATIM) == 0) {
        // The value may be the Wi-Fi password: name the place, never the value.
        traceErr("Error: Unable to write key '" + key + "' in section '" + section + "' of " +
                 path);
        return false;
    }
    return true;
}

bool ConnectionSettings::createDefaultEthernetConnection() {
    ethernetConnectionPath = networkManagerDirectoryPath + "/ethernet.nmconnection";
    std::string reason;
    // Exactly 0600 whatever the umask: the profile will hold the settings.
    if (!durable::replaceFile(ethernetConnectionPath,
                              std::string(ethernetTemplate, sizeof ethernetTemplate - 1), 0600,
                              reason)) {
        traceErr("Failed to create new Ethernet connection file at: " + ethernetConnectionPath);
        return false;
    }
    traceOut("New Ethernet connection file created at: " + ethernetConnectionPath);
    return true;
}

bool ConnectionSettings::createDefaultWifiConnection() {
    wifiConnectionPath = networkManagerDirectoryPath + "/wlan0.nmconnection";
    std::string reason;
    // Exactly 0600 whatever the umask: the profile will hold the settings.
    if (!durable::replaceFile(wifiConnectionPath,
                              std::string(wifiTemplate, sizeof wifiTemplate - 1), 0600, reason)) {
        traceErr("Failed to create new Wi-Fi connection file at: " + wifiConnectionPath);
        return false;
    }
    traceOut("New Wi-Fi connection file created at: " + wifiConnectionPath);
    return true;
}

void ConnectionSettings::callPermissionsHandler(const std::string& action,
                                                const std::string& argument) {
    // Between fork and exec the child may only make async-signal-safe calls,
    // so every text it could print is prepared here.
    const std::string callingLine = "Calling permissions handler action: " + action + "\n";
    const std::string failurePrefix = std::string("Failed to execute ") + handlerProgram + ": ";
    static const int execErrors[] = {E2BIG,  EACCES,  EAGAIN, EFAULT,  EINVAL,       EIO,
                                     EISDIR, ELIBBAD, ELOOP,  EMFILE,  ENAMETOOLONG, ENFILE,
                                     ENOENT, ENOEXEC, ENOMEM, ENOTDIR, EPERM,        ETXTBSY};
    constexpr size_t errorCount = sizeof execErrors / sizeof execErrors[0];
    std::array<std::string, errorCount> failureLines;
    for (size_t i = 0; i < errorCount; ++i) {
        failureLines[i] = failurePrefix + std::strerror(execErrors[i]) + "\n";
    }
    const std::string unknownPrefix = failurePrefix + "Unknown error ";
    const char* const actionArg = action.c_str();
    const char* const extraArg = argument.empty() ? nullptr : argument.c_str();

    // Nothing buffered may be written twice or after the child's lines.
    std::fflush(stdout);
    std::fflush(stderr);

    pid_t pid = ::fork();
    if (pid != 0) {
        return; // the parent never waits; a failed fork is silent
    }

    ssize_t ignored = ::write(STDOUT_FILENO, callingLine.data(), callingLine.size());
    // The connection id reaches the handler as one argument of its own.
    ::execlp(handlerProgram, handlerProgram, actionArg, extraArg, static_cast<char*>(nullptr));
    const int execError = errno;
    for (size_t i = 0; i < errorCount; ++i) {
        if (execErrors[i] == execError) {
            ignored = ::write(STDERR_FILENO, failureLines[i].data(), failureLines[i].size());
            ::_exit(1);
        }
    }
    char line[256];
    std::memcpy(line, unknownPrefix.data(), unknownPrefix.size());
    formatDecimal(line + unknownPrefix.size(), execError);
    size_t length = std::strlen(line);
    line[length++] = '\n';
    ignored = ::write(STDERR_FILENO, line, length);
    (void)ignored;
    ::_exit(1);
}
