/*
 * Turns a save that both replaces and removes keyfiles into lines of text, and turns such text
 * back into a checked record. KeyfileTransaction::commit takes fingerprints of the files, passes
 * them through formatIntent and writes the result before its first rename. Later settleIntent
 * calls readIntent for the raw text, then parseIntent, and parseEarlierIntent only when that
 * fails; it compares the fingerprints with the directory through matchesAt. The functions share no
 * state beyond constants, so formatIntent and parseIntent must agree on field order, escapes and
 * number formats.
 */
#include "transaction/IntentRecord.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/Directory.h"
#include "files/Replacement.h"
#include "keyfile/KeyfileNames.h"
#include "files/TemporaryNames.h"

const char* const kIntentRecordName = DURABLE_PREFIX "intent";

namespace {

// parseIntent compares the first line with this exactly. The earlier form has no such line, and
// parseEarlierIntent fails on it, so neither parser accepts the other's record.
const char* const kHeader = "orvik-intent 2";
// Far above any real record (two names and two fingerprints).
constexpr off_t kMaxIntentBytes = 16384;

// One field per tab; a name may hold any byte but NUL and '/'.
std::string escape(const std::string& text) {
    // The backslash is doubled so that unescape can tell a real tab from a name that holds a
    // backslash followed by a t. No raw tab or line feed is left to split a field or a line.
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

// The strict inverse of escape: an escape it never writes, or a backslash at the very end, makes
// the record malformed. On false, out holds only the part decoded so far.
bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash, so the loop's own increment then passes
        // the whole pair.
        if (++i == text.size()) {
            return false;
        }
        const char c = text[i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == '\\') {
            out += '\\';
        } else {
            return false;
        }
    }
    return true;
}

// Empty fields are kept, so n tabs give n + 1 fields. Even an empty line gives one, which is why
// the parsers may look at f[0] before they check the count.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos
                                                                  : tab - start));
        if (tab == std::string::npos) {
            return out;
        }
        start = tab + 1;
    }
}

// Gives three of a line's fields: a regular file of 5 bytes with checksum 0xab becomes file, 5 and
// 00000000000000ab. The longest result is 42 characters, well within the buffer.
std::string formatFingerprint(const Fingerprint& f) {
    char text[64];
    std::snprintf(text, sizeof text, "%s\t%" PRIu64 "\t%016" PRIx64, f.link ? "link" : "file",
                  f.size, f.checksum);
    return text;
}

// Takes bare digits only, with no sign, space or prefix, and only lower-case hex letters, as
// formatFingerprint prints them. Twenty digits is the length of the largest 64-bit decimal. In
// base 16, "1f" gives 1, then 1 * 16 + 15 = 31.
bool parseNumber(const std::string& text, int base, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            return false;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    return true;
}

bool parseFingerprint(const std::string& kind, const std::string& size, const std::string& sum,
                      Fingerprint& f) {
    if (kind != "file" && kind != "link") {
        return false;
    }
    f.link = kind == "link";
    // The checksum is printed padded to 16 digits, so any other length means a damaged field. f
    // may be partly filled when this is false.
    return parseNumber(size, 10, f.size) && sum.size() == 16 && parseNumber(sum, 16, f.checksum);
}

} // namespace

Fingerprint fingerprintOf(const std::string& bytes, bool link) {
    // FNV-1a: it tells a complete copy from an older or torn one, nothing more.
    std::uint64_t hash = 14695981039346656037ull;
    // The bytes are taken as unsigned: a negative char would be sign-extended and change the upper
    // bits of the hash. Records on disk hold these sums, so another calculation would make their
    // files seem incomplete.
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    Fingerprint f;
    f.size = bytes.size();
    f.checksum = hash;
    f.link = link;
    return f;
}

bool fingerprintAt(int dirfd, const std::string& name, Fingerprint& out) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        char text[PATH_MAX];
        const ssize_t n = ::readlinkat(dirfd, name.c_str(), text, sizeof text);
        // readlinkat adds no NUL and cuts long text silently, so a result that fills the buffer
        // may be incomplete and is refused.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) {
            return false;
        }
        out = fingerprintOf(std::string(text, static_cast<std::size_t>(n)), true);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    // The name may have been replaced since fstatat. The flags make a link fail and keep a FIFO
    // from blocking, and the type is checked again on the open file.
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat opened {};
    std::string bytes;
    const bool ok =
        ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && durable::readAll(fd, bytes);
    ::close(fd);
    if (ok) {
        out = fingerprintOf(bytes);
    }
    return ok;
}

// A missing or unreadable file counts as no match, so the settling code treats a new profile it
// cannot read as incomplete.
bool matchesAt(int dirfd, const std::string& name, const Fingerprint& want) {
    Fingerprint got;
    return fingerprintAt(dirfd, name, got) && got == want;
}

// Compares device and inode of the path's parent with those of dirfd, so "/a/../b/x" and "/b/x"
// both give x when dirfd is /b and /a is a plain directory. The entry itself need not exist, and
// name is set even when the result is false.
bool nameInDirectory(int dirfd, const std::string& path, std::string& name) {
    name = durable::baseNameOf(path);
    const durable::Directory parent(durable::directoryOf(path));
    struct stat a {};
    struct stat b {};
    return !name.empty() && parent.get() >= 0 && ::fstat(parent.get(), &a) == 0 &&
           ::fstat(dirfd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Names read from a record pass here before anything is renamed or unlinked. A slash could lead
// out of the directory, and a NUL would cut the name short in the system calls, so that they act
// on another file.
bool isKeyfileName(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && !isIgnoredByNetworkManager(name);
}

std::string formatIntent(const IntentRecord& record) {
    std::string text = std::string(kHeader) + "\n";
    for (const IntentRecord::Replace& r : record.replaces) {
        text += "replace\t" + escape(r.working) + "\t" + escape(r.target) + "\t" +
                formatFingerprint(r.bytes) + "\t" + (r.fresh ? "fresh" : "existing") + "\n";
    }
    for (const IntentRecord::Remove& r : record.removals) {
        text += "remove\t" + escape(r.name) + "\t" + formatFingerprint(r.was) + "\n";
    }
    // The closing line lets parseIntent notice a record cut off at a line boundary, which would
    // otherwise look whole with some changes lost.
    return text + "end\n";
}

// Use record only when this returns true, as a failure can leave the lines read so far in it.
bool parseIntent(const std::string& text, IntentRecord& record, std::string& why) {
    record = IntentRecord();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            why = "it ends inside a line";
            return false;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2 || lines.front() != kHeader || lines.back() != "end") {
        why = "it is not a whole record of this program";
        return false;
    }
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> f = fields(lines[i]);
        // Seven fields: the keyword, the working copy, the target, three for the fingerprint, and
        // fresh or existing. A link is refused below because a working copy is a regular file.
        if (f[0] == "replace" && f.size() == 7) {
            IntentRecord::Replace r;
            if (!unescape(f[1], r.working) || !unescape(f[2], r.target) ||
                !parseFingerprint(f[3], f[4], f[5], r.bytes) || r.bytes.link ||
                (f[6] != "fresh" && f[6] != "existing")) {
                why = "line " + std::to_string(i + 1) + " is malformed";
                return false;
            }
            r.fresh = f[6] == "fresh";
            if (!durable::isWorkingCopyName(r.working) || !isKeyfileName(r.target)) {
                why = "line " + std::to_string(i + 1) + " names a file that is not ours to move";
                return false;
            }
            record.replaces.push_back(r);
        } else if (f[0] == "remove" && f.size() == 5) {
            IntentRecord::Remove r;
            if (!unescape(f[1], r.name) || !parseFingerprint(f[2], f[3], f[4], r.was)) {
                why = "line " + std::to_string(i + 1) + " is malformed";
                return false;
            }
            if (!isKeyfileName(r.name)) {
                why = "line " + std::to_string(i + 1) + " names a file that is not a profile";
                return false;
            }
            record.removals.push_back(r);
        } else {
            why = "line " + std::to_string(i + 1) + " is malformed";
            return false;
        }
    }
    // commit writes a record only when it has both kinds of change, so one with a single kind is
    // not its work.
    if (record.replaces.empty() || record.removals.empty()) {
        why = "it names no change of two names";
        return false;
    }
    return true;
}

// Checks the form only. The paths are still whole here; settleEarlierRecord reduces them to names
// in the directory and checks those before it acts.
bool parseEarlierIntent(const std::string& text, EarlierIntentRecord& record, std::string& why) {
    record = EarlierIntentRecord();
    // That version's escapes: a backslash keeps the next character, and \n
    // and \t stand for a line feed and a tab.
    auto plain = [](const std::string& field) {
        std::string out;
        for (std::size_t i = 0; i < field.size(); ++i) {
            // Unlike unescape, this refuses nothing: a backslash before another character is
            // dropped, and one at the very end is kept as it is.
            if (field[i] == '\\' && i + 1 < field.size()) {
                const char c = field[++i];
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                out += field[i];
            }
        }
        return out;
    };
    std::size_t start = 0;
    std::size_t line = 0;
    while (start < text.size()) {
        ++line;
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            why = "it ends inside a line";
            return false;
        }
        const std::vector<std::string> f = fields(text.substr(start, end - start));
        start = end + 1;
        if (f[0] == "replace" && f.size() == 3 && !f[1].empty() && !f[2].empty()) {
            record.replaces.emplace_back(plain(f[1]), plain(f[2]));
        } else if (f[0] == "remove" && f.size() == 2 && !f[1].empty()) {
            record.removals.push_back(plain(f[1]));
        } else {
            why = "line " + std::to_string(line) + " is malformed";
            return false;
        }
    }
    if (record.replaces.empty() || record.removals.empty()) {
        why = "it names no change of two names";
        return false;
    }
    return true;
}

// The caller passes why empty: it is not cleared here, and text left in it would turn a good
// record into Untrusted.
IntentFound readIntent(int dirfd, std::string& text, std::string& why) {
    text.clear();
    struct stat before {};
    if (::fstatat(dirfd, kIntentRecordName, &before, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only a missing name means there is no record. Another error leaves that open, so it is
        // reported instead of passing for a settled directory.
        if (errno == ENOENT) {
            return IntentFound::None;
        }
        why = std::strerror(errno);
        return IntentFound::Untrusted;
    }
    if (!S_ISREG(before.st_mode)) {
        why = "not a regular file";
        return IntentFound::Untrusted;
    }
    // Opening never blocks and never follows a link, whatever replaced the
    // name since; the checks then hold for the file actually open.
    const int fd = ::openat(dirfd, kIntentRecordName,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return IntentFound::Untrusted;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        why = "owned by another user";
    } else if ((st.st_mode & 022) != 0) {
        why = "writable by others";
    } else if (st.st_nlink != 1) {
        why = "it has other names";
    } else if (st.st_size > kMaxIntentBytes) {
        why = "larger than " + std::to_string(kMaxIntentBytes) + " bytes";
    }
    // The checks above report through why alone, so an empty string means that all of them passed.
    if (!why.empty()) {
        ::close(fd);
        return IntentFound::Untrusted;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            break;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since fstat, so the limit is applied again to what was really
        // read.
        if (text.size() > static_cast<std::size_t>(kMaxIntentBytes)) {
            why = "larger than " + std::to_string(kMaxIntentBytes) + " bytes";
            break;
        }
    }
    ::close(fd);
    return why.empty() ? IntentFound::Trusted : IntentFound::Untrusted;
}
