#include "transaction/SaveRecords.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/DurableFile.h"
#include "files/durable_file.h"

const char* const kEthernetUpdateSettingsPath = "/tmp/ethernetUpdateSettings";

std::string formatEthernetUpdateRecord(int mode, const std::array<int, 4>& ip,
                                       const std::array<int, 4>& mask,
                                       const std::array<int, 4>& gateway) {
    char record[64];
    int length = std::snprintf(record, sizeof record, "0%X ", static_cast<unsigned>(mode));
    for (const std::array<int, 4>* octets : {&ip, &mask, &gateway}) {
        for (int octet : *octets) {
            length += std::snprintf(record + length, sizeof record - length, "%02X ",
                                    static_cast<unsigned>(octet) & 0xFFu);
        }
    }
    return std::string(record, static_cast<std::size_t>(length));
}

RecordReplacement::~RecordReplacement() {
    keep();
}

bool RecordReplacement::replace(const std::string& path, const std::string& record,
                                std::string& error) {
    keep();
    durable_file file;
    // 0644: not secret, and the handler may run as another user.
    if (durable_begin(&file, path.c_str(), 0644, DURABLE_REPLACE_LINK | DURABLE_FRESH) == 0) {
        error = file.error;
        return false;
    }
    bool ok = durable_write_all(file.fd, record.data(), record.size()) != 0;
    if (!ok) {
        error = "write " + std::string(file.temp) + ": " + durable::errorText();
    } else if (durable_sync(&file) == 0) {
        error = file.error;
        ok = false;
    }
    if (::close(file.fd) != 0 && ok) {
        error = "close " + std::string(file.temp) + ": " + durable::errorText();
        ok = false;
    }
    file.fd = -1;
    const std::string temp = file.temp;
    if (ok) {
        // One step: the name takes the new record, and what it held takes the
        // temporary's name, where it waits for the end of the save.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            aside_ = temp;
        } else if (errno == ENOENT && ::rename(temp.c_str(), path.c_str()) == 0) {
            aside_.clear();
        } else if ((errno == EINVAL || errno == ENOSYS) && moveAside(path, temp)) {
            // A file system without the exchange: two renames instead.
        } else {
            error = "rename " + temp + ": " + durable::errorText();
            ok = false;
        }
    }
    if (!ok) {
        durable_abort(&file, nullptr);
        return false;
    }
    path_ = path;
    replaced_ = true;
    if (durable_sync_parent(path.c_str()) == 0) {
        error = "fsync of the directory of " + path + ": " + durable::errorText();
        std::string ignored;
        restore(ignored);
        return false;
    }
    return true;
}

bool RecordReplacement::moveAside(const std::string& path, const std::string& temp) {
    std::string aside = durable::directoryOf(path) + "/" DURABLE_PREFIX "tmp-XXXXXX";
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        ::unlink(aside.c_str());
        if (error != ENOENT) {
            errno = error;
            return false;
        }
        aside.clear();
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        if (!aside.empty()) {
            ::rename(aside.c_str(), path.c_str());
        }
        errno = error;
        return false;
    }
    aside_ = aside;
    return true;
}

bool RecordReplacement::restore(std::string& error) {
    if (!replaced_) {
        return true;
    }
    replaced_ = false;
    const bool ok = aside_.empty() ? ::unlink(path_.c_str()) == 0
                                   : ::rename(aside_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        error = (aside_.empty() ? "unlink " + path_ : "rename " + aside_) + ": " +
                durable::errorText();
        return false;
    }
    aside_.clear();
    if (durable_sync_parent(path_.c_str()) == 0) {
        error = "fsync of the directory of " + path_ + ": " + durable::errorText();
        return false;
    }
    return true;
}

void RecordReplacement::keep() {
    if (replaced_ && !aside_.empty()) {
        ::unlink(aside_.c_str());
    }
    aside_.clear();
    replaced_ = false;
}

bool writeEthernetUpdateRecord(const std::string& path, const std::string& record,
                               std::string& error) {
    RecordReplacement replacement;
    if (!replacement.replace(path, record, error)) {
        return false;
    }
    replacement.keep();
    return true;
}
