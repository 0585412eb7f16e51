// Values in and out of the keyfiles, at the line NetworkManager reads, and
// the quote fix-up of a whole keyfile.
#include "connection/ConnectionSettings.h"

#include "files/Replacement.h"
#include "keyfile/KeyfileLines.h"
#include "keyfile/KeyfileValue.h"
#include "keyfile/ListQuotes.h"
#include "transaction/KeyfileTransaction.h"
#include "trace/Trace.h"
#include "keyfile/keyfile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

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
    KeyfileTransaction* const transaction = save.transaction();
    if (transaction != nullptr && !path.empty()) {
        if (!transaction->stage(path, file)) {
            traceErr("Error: Unable to write key '" + key + "' in section '" + section + "' of " +
                     path + ": " + transaction->error());
            noteFailure(path, transaction->error());
            return false;
        }
        // From here on `file` is the working copy, which the commit makes
        // durable once, not every key.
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
