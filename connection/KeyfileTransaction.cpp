#include "connection/KeyfileTransaction.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/DurableFile.h"
#include "connection/KeyfileNames.h"
#include "connection/Trace.h"
#include "keyfile/durable_file.h"

const char* const kIntentRecordName = DURABLE_PREFIX "intent";

struct KeyfileTransaction::Staged {
    std::string path;     // as the caller names it
    std::string working;  // the private copy the save writes
    durable_file file{};  // target (links resolved) and working copy
    bool existed = false; // the target existed when staged
    std::string original; // its bytes then
};

namespace {

bool readFile(const std::string& path, std::string& bytes, bool& exists) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    const bool ok = durable::readAll(fd, bytes);
    ::close(fd);
    return ok;
}

bool syncParent(const std::string& path, std::string& error) {
    if (durable_sync_parent(path.c_str()) == 0) {
        error = "fsync of the directory of " + path + ": " + durable::errorText();
        return false;
    }
    return true;
}

// One field per line of the intent record; a name may hold any byte but NUL.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isOurs(const std::string& name) {
    return name.rfind(DURABLE_PREFIX, 0) == 0;
}

std::vector<std::string> listNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// Leftovers of earlier versions of this program, recognised by the names they
// used: a hidden copy "<name>.XXXXXX" of a keyfile, the engine's temporary
// of a keyfile (its name with the last character replaced by '~'), and the
// directory of copies kept aside during a save.
bool isEarlierLeftover(const std::string& name, const std::set<std::string>& names) {
    if (name.size() > 8 && name[0] == '.' && hasTemporarySuffix(name)) {
        const std::string kept = name.substr(1, name.size() - 8);
        return names.count(kept) != 0 ||
               (kept.size() > 13 && kept.compare(kept.size() - 13, 13, ".nmconnection") == 0);
    }
    if (name.size() > 1 && name.back() == '~') {
        const std::string stem = name.substr(0, name.size() - 1);
        if (stem.size() >= 12 && stem.compare(stem.size() - 12, 12, ".nmconnectio") == 0) {
            return true;
        }
        for (const std::string& other : names) {
            if (other.size() == name.size() && other.back() != '~' &&
                other.compare(0, stem.size(), stem) == 0) {
                return true;
            }
        }
    }
    return false;
}

void removeLeftover(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        for (const std::string& name : listNames(path)) {
            ::unlink((path + "/" + name).c_str());
        }
        if (::rmdir(path.c_str()) != 0) {
            traceErr("Error: Unable to remove the leftover " + path + ": " + durable::errorText());
            return;
        }
    } else if (::unlink(path.c_str()) != 0) {
        traceErr("Error: Unable to remove the leftover " + path + ": " + durable::errorText());
        return;
    }
    traceOut("Removed leftover file " + path);
}

// Every working copy and temporary of ours among the names of directory;
// with `earlier`, also the leftovers of earlier versions. True when something
// was removed.
bool removeLeftovers(const std::string& directory, const std::vector<std::string>& names,
                     bool earlier) {
    const std::set<std::string> all(names.begin(), names.end());
    bool removed = false;
    for (const std::string& name : names) {
        if (isOurs(name) || (earlier && isEarlierLeftover(name, all))) {
            removeLeftover(directory + "/" + name);
            removed = true;
        }
    }
    return removed;
}

// Finishes what an intent record describes: every working copy it names was
// complete on disk before the record was written, so the save can always be
// carried forward.
void finishIntent(const std::string& directory) {
    const std::string intentPath = directory + "/" + kIntentRecordName;
    std::string text;
    bool exists = false;
    if (!readFile(intentPath, text, exists) || !exists) {
        return;
    }
    std::string error;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t tab = line.find('\t');
        const std::string verb = line.substr(0, tab);
        if (verb == "replace" && tab != std::string::npos) {
            const std::size_t second = line.find('\t', tab + 1);
            if (second == std::string::npos) {
                continue;
            }
            const std::string working = unescape(line.substr(tab + 1, second - tab - 1));
            const std::string target = unescape(line.substr(second + 1));
            // Only a copy of ours is ever moved into place.
            if (!isOurs(durable::baseNameOf(working)) ||
                durable::directoryOf(working) != durable::directoryOf(target)) {
                continue;
            }
            if (::rename(working.c_str(), target.c_str()) == 0) {
                syncParent(target, error);
                traceOut("Finished an interrupted save of " + target);
            }
        } else if (verb == "remove" && tab != std::string::npos) {
            const std::string path = unescape(line.substr(tab + 1));
            if (durable::directoryOf(path) != directory) {
                continue;
            }
            if (::unlink(path.c_str()) == 0) {
                syncParent(path, error);
                traceOut("Finished an interrupted removal of " + path);
            }
        }
    }
}

} // namespace

KeyfileTransaction::KeyfileTransaction() = default;

KeyfileTransaction::~KeyfileTransaction() {
    abandon();
}

const std::string* KeyfileTransaction::workingCopyOf(const std::string& path) const {
    for (const auto& s : staged) {
        if (s->path == path) {
            return &s->working;
        }
    }
    return nullptr;
}

bool KeyfileTransaction::stage(const std::string& path, std::string& workingPath) {
    if (const std::string* known = workingCopyOf(path)) {
        workingPath = *known;
        return true;
    }
    return stageWith(path, nullptr, workingPath);
}

bool KeyfileTransaction::stageContents(const std::string& path, const std::string& bytes,
                                       std::string& workingPath) {
    if (const std::string* known = workingCopyOf(path)) {
        workingPath = *known;
        std::string error;
        if (!durable::replaceFile(*known, bytes, 0600, error, DURABLE_UNSYNCED | DURABLE_FRESH)) {
            lastError = error;
            return false;
        }
        return true;
    }
    return stageWith(path, &bytes, workingPath);
}

bool KeyfileTransaction::stageWith(const std::string& path, const std::string* bytes,
                                   std::string& workingPath) {
    auto s = std::make_unique<Staged>();
    s->path = path;
    // New profiles are the operator's secrets: 0600 whatever the umask.
    if (durable_begin(&s->file, path.c_str(), 0600, bytes != nullptr ? DURABLE_FRESH : 0) == 0) {
        lastError = s->file.error;
        return false;
    }
    s->working = s->file.temp;
    if (!readFile(s->file.target, s->original, s->existed)) {
        lastError = "read " + std::string(s->file.target) + ": " + durable::errorText();
        durable_abort(&s->file, nullptr);
        return false;
    }
    const std::string& initial = bytes != nullptr ? *bytes : s->original;
    bool ok = true;
    if (bytes == nullptr && !s->existed) {
        // Nothing to start from: the first write creates the copy, as it would
        // have created the keyfile.
        ::close(s->file.fd);
        s->file.fd = -1;
        ok = ::unlink(s->working.c_str()) == 0;
    } else {
        ok = durable_write_all(s->file.fd, initial.data(), initial.size()) != 0;
        if (::close(s->file.fd) != 0) {
            ok = false;
        }
        s->file.fd = -1;
    }
    if (!ok) {
        lastError = "write " + s->working + ": " + durable::errorText();
        durable_abort(&s->file, nullptr);
        return false;
    }
    workingPath = s->working;
    staged.push_back(std::move(s));
    return true;
}

void KeyfileTransaction::remove(const std::string& path) {
    for (auto it = staged.begin(); it != staged.end(); ++it) {
        if ((*it)->path == path) {
            durable_abort(&(*it)->file, nullptr);
            staged.erase(it);
            break;
        }
    }
    if (!path.empty()) {
        removals.push_back(path);
    }
}

void KeyfileTransaction::abandon() {
    for (const auto& s : staged) {
        durable_abort(&s->file, nullptr);
    }
    staged.clear();
    removals.clear();
}

bool KeyfileTransaction::commit(const std::string& directory) {
    // What actually changes: a copy never written, or one equal byte for byte
    // to its keyfile, replaces nothing.
    std::vector<Staged*> changing;
    for (const auto& s : staged) {
        std::string bytes;
        bool exists = false;
        if (!readFile(s->working, bytes, exists)) {
            lastError = "read " + s->working + ": " + durable::errorText();
            abandon();
            return false;
        }
        if (!exists) {
            s->file.temp[0] = '\0';
        } else if (s->existed && bytes == s->original) {
            durable_abort(&s->file, nullptr);
        } else {
            changing.push_back(s.get());
        }
    }
    std::vector<std::string> removing;
    for (const std::string& path : removals) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // unlink cannot take it, and it must fail before anything changed.
            lastError = "not a keyfile: " + path;
            abandon();
            return false;
        }
        removing.push_back(path);
    }

    // Every new profile complete on disk first; a change that touches two
    // names then writes the intent that lets the next start finish it.
    const std::string intentPath = directory + "/" + kIntentRecordName;
    const bool twoNames = !removing.empty();
    std::string error;
    bool ok = true;
    std::string intent;
    for (Staged* s : changing) {
        if (ok && durable_sync(&s->file) == 0) {
            error = s->file.error;
            ok = false;
        }
        intent += "replace\t" + escape(s->working) + "\t" + escape(s->file.target) + "\n";
    }
    for (const std::string& path : removing) {
        intent += "remove\t" + escape(path) + "\n";
    }
    if (ok && twoNames) {
        ok = durable::replaceFile(intentPath, intent, 0600, error);
    }
    // Then the renames: the first is the point of no return.
    for (Staged* s : changing) {
        if (!ok) {
            break;
        }
        const bool first = s == changing.front();
        if (durable_commit(&s->file, nullptr) == 0) {
            error = s->file.error;
            ok = false;
            if (first && twoNames) {
                // Nothing has changed yet: the intent goes too.
                ::unlink(intentPath.c_str());
                syncParent(intentPath, error);
            }
        } else if (twoNames && s->file.error[0] != '\0') {
            // The old profile may go only once the new one is surely in place.
            error = s->file.error;
            ok = false;
        }
    }
    // Then the removals, each on disk before anyone is told.
    for (const std::string& path : removing) {
        if (!ok) {
            break;
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = "unlink " + path + ": " + durable::errorText();
            ok = false;
            break;
        }
        ok = syncParent(path, error);
    }
    if (ok && twoNames && ::unlink(intentPath.c_str()) == 0) {
        syncParent(intentPath, error);
    }
    if (!ok) {
        lastError = error;
        abandon();
        return false;
    }
    staged.clear();
    removals.clear();
    return true;
}

void KeyfileTransaction::recover(const std::string& directory) {
    finishIntent(directory);
    const std::vector<std::string> names = listNames(directory);
    const bool removed = removeLeftovers(directory, names, true);
    // A keyfile that is a link has its working copies beside its target.
    std::set<std::string> elsewhere;
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (resolved != nullptr) {
                elsewhere.insert(durable::directoryOf(resolved));
                std::free(resolved);
            }
        }
    }
    for (const std::string& other : elsewhere) {
        if (other != directory && removeLeftovers(other, listNames(other), false)) {
            durable_sync_parent((other + "/.").c_str());
        }
    }
    if (removed) {
        durable_sync_parent((directory + "/.").c_str());
    }
}
