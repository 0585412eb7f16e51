// Which handler may run: the search of PATH, in normal mode held to the
// root's-alone rule along every path and through the #! interpreter chain,
// and the PATH the handler itself is given.
#include "privileged/PermissionsHandler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "privileged/RootsAlone.h"

namespace permissions {

namespace {

// Follows path from / as the kernel would, link by link. False when a
// directory passed through (a link's own directory included) is not root's
// alone, with `problem` saying which, or when the path leads nowhere.
// Otherwise `resolved` is where it leads and `status` what is there.
bool walkTrusted(const std::string& path, std::string& resolved, struct stat& status,
                 std::string& problem) {
    std::vector<std::string> pending; // the components still to follow, last first
    auto push = [&pending](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t from = 0;
        while (from <= text.size()) {
            std::size_t slash = text.find('/', from);
            if (slash == std::string::npos) {
                slash = text.size();
            }
            parts.push_back(text.substr(from, slash - from));
            from = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    auto checkDirectory = [&problem](const std::string& directory, const struct stat& st) {
        if (const char* why = notRootsAlone(st)) {
            problem = "the directory " + directory + " " + why;
            return false;
        }
        return true;
    };
    std::string current = "/";
    if (::stat("/", &status) != 0 || !checkDirectory(current, status)) {
        return false;
    }
    push(path);
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            const std::size_t slash = current.rfind('/');
            current = slash == 0 ? "/" : current.substr(0, slash);
            continue;
        }
        const std::string next = current == "/" ? "/" + part : current + "/" + part;
        if (::lstat(next.c_str(), &status) != 0) {
            return false;
        }
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || ++links > 40) {
                errno = ELOOP;
                return false;
            }
            const std::string link(target, static_cast<std::size_t>(length));
            if (link[0] == '/') {
                current = "/";
            }
            push(link);
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            if (!checkDirectory(next, status)) {
                return false;
            }
            current = next;
            continue;
        }
        // Not a directory: only the last component may be one.
        for (const std::string& rest : pending) {
            if (!rest.empty() && rest != ".") {
                errno = ENOTDIR;
                return false;
            }
        }
        resolved = next;
        return true;
    }
    resolved = current;
    return ::stat(current.c_str(), &status) == 0;
}

// The absolute entries of PATH, in order. Entries that name the working
// directory (empty or relative ones) are never searched: whoever controls
// that directory would choose the program that gets the device's rights.
std::vector<std::string> absoluteEntries() {
    const char* searchPath = std::getenv("PATH");
    const std::string entries = searchPath != nullptr ? searchPath : "/bin:/usr/bin";
    std::vector<std::string> absolute;
    std::size_t from = 0;
    while (from <= entries.size()) {
        std::size_t colon = entries.find(':', from);
        if (colon == std::string::npos) {
            colon = entries.size();
        }
        const std::string entry = entries.substr(from, colon - from);
        from = colon + 1;
        if (!entry.empty() && entry[0] == '/') {
            absolute.push_back(entry);
        }
    }
    return absolute;
}

// The first bytes of the regular file at path, when it is still the file
// status describes; "" otherwise.
std::string headOf(const std::string& path, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return "";
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    struct stat opened {};
    char head[256]; // as much of a #! line as the kernel reads
    ssize_t length = -1;
    if (::fstat(fd, &opened) == 0 && opened.st_dev == status.st_dev &&
        opened.st_ino == status.st_ino) {
        do {
            length = ::pread(fd, head, sizeof head, 0);
        } while (length < 0 && errno == EINTR);
    }
    ::close(fd);
    return length > 0 ? std::string(head, static_cast<std::size_t>(length)) : "";
}

// Why running the checked program at path would also run something that is
// not root's alone: the interpreter its #! line names, and that one's in
// turn, as far as the kernel nests them, or the shell that runs a script
// without one. "" when nothing.
std::string interpreterProblem(std::string path, struct stat status) {
    for (int depth = 0; depth < 5; ++depth) {
        const std::string head = headOf(path, status);
        if (head.compare(0, 4, "\177ELF") == 0) {
            return "";
        }
        std::string interpreter;
        if (head.compare(0, 2, "#!") == 0) {
            const std::size_t start = head.find_first_not_of(" \t", 2);
            if (start != std::string::npos) {
                interpreter = head.substr(start, head.find_first_of(" \t\n", start) - start);
            }
        }
        if (interpreter.empty()) {
            // What the kernel will not run, the launch hands to the shell.
            interpreter = "/bin/sh";
        }
        if (interpreter[0] != '/') {
            return "its interpreter " + interpreter + " is not an absolute path";
        }
        std::string resolved;
        std::string problem;
        if (!walkTrusted(interpreter, resolved, status, problem)) {
            // One that is not there fails the exec, as a missing handler does.
            return problem.empty() ? "" : "for its interpreter " + interpreter + ", " + problem;
        }
        if (const char* why = notRootsAlone(status)) {
            return "its interpreter " + interpreter + " " + why;
        }
        if (interpreter == "/bin/sh" && head.compare(0, 2, "#!") != 0) {
            return ""; // the shell itself is no script
        }
        path = resolved;
    }
    return "";
}

} // namespace

std::string searchedPlaces() {
    std::string places;
    for (const std::string& entry : absoluteEntries()) {
        places += (places.empty() ? "" : ", ") + entry;
    }
    return places;
}

void HandlerLaunch::find(Search search) {
    // The handler searches PATH with root's rights too: it gets only the
    // entries that are root's alone all the way from /, in their order, so
    // that what it runs by name is as trusted as itself. The integrator's
    // own directories stay where they pass, which a fixed PATH would drop.
    std::string trustedPath;
    for (const std::string& entry : absoluteEntries()) {
        if (search == Search::RootOwned) {
            std::string resolved;
            std::string problem;
            struct stat status {};
            if (walkTrusted(entry, resolved, status, problem) && S_ISDIR(status.st_mode)) {
                trustedPath += (trustedPath.empty() ? "" : ":") + entry;
            }
        }
        const std::string candidate = entry + (entry.back() == '/' ? "" : "/") + handlerProgram;
        if (search == Search::Path) {
            addCandidate(candidate, candidate);
            continue;
        }
        struct stat status {};
        if (::stat(entry.c_str(), &status) != 0) {
            continue;
        }
        const char* const entryWhy = notRootsAlone(status);
        // Only a directory that offers a handler is worth a line.
        const bool offered = ::lstat(candidate.c_str(), &status) == 0;
        if (entryWhy != nullptr) {
            if (offered) {
                skipped += std::string("Not running ") + handlerProgram + " from " + entry +
                           ": the directory " + entryWhy + "\n";
            }
            continue;
        }
        std::string resolved;
        std::string problem;
        errno = 0;
        if (!walkTrusted(candidate, resolved, status, problem)) {
            const int error = errno != 0 ? errno : ENOENT;
            if (offered && !problem.empty()) {
                skipped += "Not running " + candidate + ": " + problem + "\n";
            }
            if (problem.empty()) {
                // Nothing to start there; the search goes on as execlp's
                // would. Nothing unchecked is ever opened.
                Candidate missing;
                missing.path = candidate;
                missing.error = error;
                candidates.push_back(std::move(missing));
            }
            continue;
        }
        if (const char* why = notRootsAlone(status)) {
            skipped += "Not running " + candidate + ": the file " + why + "\n";
            continue;
        }
        const std::string interpreterWhy = interpreterProblem(resolved, status);
        if (!interpreterWhy.empty()) {
            skipped += "Not running " + candidate + ": " + interpreterWhy + "\n";
            continue;
        }
        const std::size_t before = candidates.size();
        addCandidate(candidate, resolved);
        // What was opened must be what was checked.
        struct stat opened {};
        Candidate& added = candidates[before];
        if (added.fd >= 0 && (::fstat(added.fd, &opened) != 0 || opened.st_dev != status.st_dev ||
                              opened.st_ino != status.st_ino)) {
            skipped += "Not running " + candidate + ": it changed while it was checked\n";
            ::close(added.fd);
            held.pop_back();
            candidates.pop_back();
        }
    }
    if (search == Search::RootOwned) {
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "PATH=", 5) != 0) {
                environment.emplace_back(*variable);
            }
        }
        environment.push_back("PATH=" + trustedPath);
        for (std::string& variable : environment) {
            environmentPointers.push_back(&variable[0]);
        }
        environmentPointers.push_back(nullptr);
    }
}

void HandlerLaunch::addCandidate(const std::string& path, const std::string& opened) {
    Candidate candidate;
    candidate.path = path;
    // A resolved path has no link left in it; one found by the plain search
    // is followed as exec would.
    const int flags = O_PATH | O_CLOEXEC | (opened == path ? 0 : O_NOFOLLOW);
    candidate.fd = ::open(opened.c_str(), flags);
    if (candidate.fd < 0) {
        candidate.error = errno;
    } else {
        held.push_back(candidate.fd);
        candidate.byFd = "/dev/fd/" + std::to_string(candidate.fd);
    }
    candidates.push_back(std::move(candidate));
}

} // namespace permissions
