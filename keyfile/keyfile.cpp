// Keyfile engine. Every call opens, scans and closes its own files and works in
// line buffers on the stack. A write that changes the length of the file goes
// through a temporary file beside the target, which replaces the target only
// once it is complete on disk; any failure on the way leaves the target as it
// was and reports 0.
#include "keyfile/keyfile.h"
#include "files/Replacement.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum quote_option { QUOTE_PLAIN = 0, QUOTE_ENQUOTE = 1, QUOTE_UNQUOTE = 2 };

// fgets into a line buffer takes at most this many bytes, and a pending run of
// the copy pass never holds more.
const long RUN_MAX = INI_BUFFERSIZE - 1;

bool is_space(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= ' ';
}

char* skipleading(const char* str) {
    while (is_space(*str)) {
        str++;
    }
    return const_cast<char*>(str);
}

char* skiptrailing(const char* str, const char* base) {
    while (str > base && is_space(str[-1])) {
        str--;
    }
    return const_cast<char*>(str);
}

char* striptrailing(char* str) {
    *skiptrailing(strchr(str, '\0'), str) = '\0';
    return str;
}

// Copies at most maxlen - 1 bytes and always ends with a NUL. An enquoted copy
// keeps its closing quote even when the value has to be cut.
char* ini_strncpy(char* dest, const char* source, size_t maxlen, quote_option option) {
    if (maxlen == 0) {
        return dest;
    }
    if (option == QUOTE_ENQUOTE && maxlen < 3) {
        option = QUOTE_PLAIN;
    }
    size_t d = 0;
    if (option == QUOTE_ENQUOTE) {
        dest[d++] = '"';
        for (const char* s = source; *s != '\0' && d < maxlen - 2; s++) {
            if (*s == '"') {
                if (d >= maxlen - 3) {
                    break;
                }
                dest[d++] = '\\';
            }
            dest[d++] = *s;
        }
        dest[d++] = '"';
    } else if (option == QUOTE_UNQUOTE) {
        const char* s = source;
        while (*s != '\0' && d < maxlen - 1) {
            if ((s[0] == '\\' || s[0] == '"') && s[1] == '"') {
                dest[d++] = '"';
                s += 2;
            } else {
                dest[d++] = *s++;
            }
        }
    } else {
        for (; source[d] != '\0' && d < maxlen - 1; d++) {
            dest[d] = source[d];
        }
    }
    dest[d] = '\0';
    return dest;
}

// The value as read: cut at the first ';' or '#' outside double quotes, trailing
// whitespace removed, and surrounding double quotes taken off (then *quoted is
// set and the caller copies with QUOTE_UNQUOTE).
char* cleanstring(char* string, bool* quoted) {
    bool inside = false;
    char* p = string;
    for (; *p != '\0' && (inside || (*p != ';' && *p != '#')); p++) {
        if ((p[0] == '"' || p[0] == '\\') && p[1] == '"') {
            p++;
        } else if (*p == '"') {
            inside = !inside;
        }
    }
    *p = '\0';
    striptrailing(string);
    size_t len = strlen(string);
    *quoted = len >= 2 && string[0] == '"' && string[len - 1] == '"';
    if (*quoted) {
        string[len - 1] = '\0';
        string++;
    }
    return string;
}

// The value as a reader of the whole line takes it: blanks after the
// separator skipped (a vertical tab is not one), the line break (LF, or CR
// LF) removed, nothing else.
char* rawvalue(char* string) {
    while (*string == ' ' || *string == '\t' || *string == '\f' || *string == '\r') {
        string++;
    }
    size_t len = strlen(string);
    if (len > 0 && string[len - 1] == '\n') {
        string[--len] = '\0';
        if (len > 0 && string[len - 1] == '\r') {
            string[--len] = '\0';
        }
    }
    return string;
}

bool names_match(const char* name, size_t len, const char* wanted) {
    return len == strlen(wanted) && strncasecmp(name, wanted, len) == 0;
}

bool is_section_header(const char* line, const char* section) {
    const char* start = skipleading(line);
    if (*start != '[') {
        return false;
    }
    const char* close = strrchr(start, ']');
    if (close == nullptr) {
        return false;
    }
    const char* name = skipleading(start + 1);
    return names_match(name, static_cast<size_t>(skiptrailing(close, name) - name), section);
}

// For a key line named `key` (start is the line after its leading whitespace),
// the separator; null for any other line.
char* keyline_separator(char* start, const char* key) {
    if (*start == ';' || *start == '#') {
        return nullptr;
    }
    char* sep = strchr(start, '=');
    if (sep == nullptr) {
        sep = strchr(start, ':');
    }
    if (sep == nullptr ||
        !names_match(start, static_cast<size_t>(skiptrailing(sep, start) - start), key)) {
        return nullptr;
    }
    return sep;
}

// Finds the key in the section and copies its value into buffer. When mark is
// given it receives the file position of the matching line's head; the stream
// is left at that line's end.
int getkeystring(FILE* fp, const char* section, const char* key, char* buffer, int size,
                 long* mark, bool raw) {
    char line[INI_BUFFERSIZE];
    if (*section != '\0') {
        do {
            if (fgets(line, INI_BUFFERSIZE, fp) == nullptr) {
                return 0;
            }
        } while (!is_section_header(line, section));
    }
    for (;;) {
        if (mark != nullptr) {
            *mark = ftell(fp);
        }
        if (fgets(line, INI_BUFFERSIZE, fp) == nullptr) {
            return 0;
        }
        char* start = skipleading(line);
        if (*start == '[') {
            return 0;
        }
        char* sep = keyline_separator(start, key);
        if (sep != nullptr && raw) {
            ini_strncpy(buffer, rawvalue(sep + 1), static_cast<size_t>(size), QUOTE_PLAIN);
            return 1;
        }
        if (sep != nullptr) {
            bool quoted = false;
            char* value = cleanstring(skipleading(sep + 1), &quoted);
            ini_strncpy(buffer, value, static_cast<size_t>(size),
                        quoted ? QUOTE_UNQUOTE : QUOTE_PLAIN);
            return 1;
        }
    }
}

quote_option check_enquote(const char* value) {
    size_t len = strlen(value);
    if (strpbrk(value, "\";#") != nullptr || (len > 0 && value[len - 1] == ' ')) {
        return QUOTE_ENQUOTE;
    }
    return QUOTE_PLAIN;
}

// buffer holds INI_BUFFERSIZE bytes.
void format_keyline(char* buffer, const char* key, const char* value, bool verbatim) {
    ini_strncpy(buffer, key, INI_KEY_MAX + 1, QUOTE_PLAIN);
    size_t len = strlen(buffer);
    buffer[len++] = '=';
    ini_strncpy(buffer + len, value, INI_LINE_MAX - len + 1,
                verbatim ? QUOTE_PLAIN : check_enquote(value));
    strcat(buffer, "\n");
}

// buffer holds INI_BUFFERSIZE bytes; an empty name gives an empty line.
void format_sectionline(char* buffer, const char* section) {
    if (*section == '\0') {
        buffer[0] = '\0';
        return;
    }
    buffer[0] = '[';
    ini_strncpy(buffer + 1, section, INI_SECTION_MAX + 1, QUOTE_PLAIN);
    strcat(buffer, "]\n");
}

bool put(FILE* wfp, const char* text) {
    return fputs(text, wfp) != EOF;
}

bool put_section(FILE* wfp, const char* section) {
    char line[INI_BUFFERSIZE];
    format_sectionline(line, section);
    return put(wfp, line);
}

// Opens an existing file for reading. A FIFO must not block the open and a
// device must not feed the scan forever, so the open does not wait and
// anything but a regular file is refused (error EINVAL).
FILE* open_regular(const char* path, struct stat* info, int* error) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = EINVAL;
        return nullptr;
    }
    FILE* fp = fdopen(fd, "rb");
    if (fp == nullptr) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    if (info != nullptr) {
        *info = st;
    }
    return fp;
}

// Lines the copy pass has gone over but not yet written: where they begin in
// the input and how many bytes they hold.
struct PendingRun {
    long start;
    long length;
};

// Writes the pending run, read again from the input, in one piece; the input
// is left at the run's end, which becomes the start of the next run. Returns
// -1 on an I/O error, 1 when more than one byte was written and the last was a
// line feed, else 0.
int cache_flush(char* buffer, PendingRun* run, FILE* rfp, FILE* wfp) {
    size_t want = static_cast<size_t>(run->length < RUN_MAX ? run->length : RUN_MAX);
    if (fseek(rfp, run->start, SEEK_SET) != 0) {
        return -1;
    }
    size_t got = fread(buffer, 1, want, rfp);
    if (ferror(rfp) || (got > 0 && fwrite(buffer, 1, got, wfp) != got)) {
        return -1;
    }
    long pos = ftell(rfp);
    if (pos < 0) {
        return -1;
    }
    run->start = pos;
    run->length = 0;
    return got > 1 && buffer[got - 1] == '\n' ? 1 : 0;
}

// Adds the line that spans [before, after) of the input to the pending run,
// writing the run first when the line would make it too long.
bool cache_add(char* buffer, PendingRun* run, long before, long after, FILE* rfp, FILE* wfp) {
    if (run->length + (after - before) > RUN_MAX) {
        if (cache_flush(buffer, run, rfp, wfp) < 0 || fseek(rfp, after, SEEK_SET) != 0) {
            return false;
        }
    }
    run->length += after - before;
    return true;
}

bool copy_rest(char* buffer, FILE* rfp, FILE* wfp) {
    size_t got;
    while ((got = fread(buffer, 1, INI_BUFFERSIZE, rfp)) > 0) {
        if (fwrite(buffer, 1, got, wfp) != got) {
            return false;
        }
    }
    return !ferror(rfp);
}

// Reads the next line of the copy pass with the input positions before and
// after it. 1: a line; 0: end of file; -1: read error.
int read_positioned(FILE* rfp, char* line, long* before, long* after) {
    *before = ftell(rfp);
    if (*before < 0) {
        return -1;
    }
    if (fgets(line, INI_BUFFERSIZE, rfp) == nullptr) {
        return ferror(rfp) ? -1 : 0;
    }
    *after = ftell(rfp);
    return *after < 0 ? -1 : 1;
}

// Whether the piece of a line that fgets gave (bytes [before, after) of the
// input) ends its line: a line longer than the buffer comes in pieces.
bool ends_line(const char* line, long before, long after) {
    return after > before && line[after - before - 1] == '\n';
}

// Another line of `key` from the input's position on, in the section the
// input is in (when `inside`) or in a later section of the same name: a
// reader that takes the last of several lines would see that one. 1: there
// is one; 0: none; -1: read error.
int later_key_line(FILE* rfp, const char* section, const char* key, bool inside, bool at_start) {
    char line[INI_BUFFERSIZE];
    for (;;) {
        long before = 0;
        long after = 0;
        int got = read_positioned(rfp, line, &before, &after);
        if (got <= 0) {
            return got;
        }
        if (at_start) {
            char* start = skipleading(line);
            if (*start == '[') {
                inside = is_section_header(line, section);
            } else if (inside && keyline_separator(start, key) != nullptr) {
                return 1;
            }
        }
        at_start = ends_line(line, before, after);
    }
}

// Copies the rest of the input as copy_rest does, leaving out the lines that
// later_key_line finds.
bool copy_without_key(FILE* rfp, FILE* wfp, const char* section, const char* key, bool inside,
                      bool at_start) {
    char line[INI_BUFFERSIZE];
    char cache[INI_BUFFERSIZE];
    long pos = ftell(rfp);
    if (pos < 0) {
        return false;
    }
    PendingRun run = {pos, 0};
    for (;;) {
        long before = 0;
        long after = 0;
        int got = read_positioned(rfp, line, &before, &after);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return cache_flush(cache, &run, rfp, wfp) >= 0;
        }
        bool drop = false;
        if (at_start) {
            char* start = skipleading(line);
            if (*start == '[') {
                inside = is_section_header(line, section);
            } else {
                drop = inside && keyline_separator(start, key) != nullptr;
            }
        }
        at_start = ends_line(line, before, after);
        if (drop) {
            if (cache_flush(cache, &run, rfp, wfp) < 0 || fseek(rfp, after, SEEK_SET) != 0) {
                return false;
            }
            run.start = after;
        } else if (!cache_add(cache, &run, before, after, rfp, wfp)) {
            return false;
        }
    }
}

// The copy pass of a rewrite: the input with the key line replaced, or added
// at the end of its section, or added with its section at the end of the file.
bool rewrite_pass(FILE* rfp, FILE* wfp, const char* section, const char* key, const char* keyline,
                  bool one_line) {
    char line[INI_BUFFERSIZE];
    char cache[INI_BUFFERSIZE];
    PendingRun run = {0, 0};
    if (*section != '\0') {
        for (;;) {
            long before = 0;
            long after = 0;
            int got = read_positioned(rfp, line, &before, &after);
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                int ended = cache_flush(cache, &run, rfp, wfp);
                return ended >= 0 && (ended == 1 || put(wfp, "\n")) && put_section(wfp, section) &&
                       put(wfp, keyline);
            }
            if (!cache_add(cache, &run, before, after, rfp, wfp)) {
                return false;
            }
            if (is_section_header(line, section)) {
                if (cache_flush(cache, &run, rfp, wfp) < 0) {
                    return false;
                }
                break;
            }
        }
    }
    for (;;) {
        long before = 0;
        long after = 0;
        int got = read_positioned(rfp, line, &before, &after);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            int ended = cache_flush(cache, &run, rfp, wfp);
            return ended >= 0 && (ended == 1 || put(wfp, "\n")) && put(wfp, keyline);
        }
        char* start = skipleading(line);
        bool next_section = *start == '[';
        if (next_section || keyline_separator(start, key) != nullptr) {
            // The old key line is dropped; a following header is kept.
            if (cache_flush(cache, &run, rfp, wfp) < 0 || !put(wfp, keyline) ||
                fseek(rfp, next_section ? before : after, SEEK_SET) != 0) {
                return false;
            }
            if (one_line) {
                return copy_without_key(rfp, wfp, section, key, !next_section,
                                        next_section || ends_line(line, before, after));
            }
            return copy_rest(cache, rfp, wfp);
        }
        if (!cache_add(cache, &run, before, after, rfp, wfp)) {
            return false;
        }
    }
}

// The new file of a rewrite, through the one durable-replace policy; the
// temporary carries the engine's own '~' name.
FILE* open_temp(durable_file* file, const char* filename) {
    if (!durable_begin_tilde(file, filename, 0600)) {
        return nullptr;
    }
    FILE* wfp = fdopen(file->fd, "wb");
    if (wfp == nullptr) {
        durable_abort(file, nullptr);
    }
    return wfp;
}

int commit_temp(durable_file* file, FILE* wfp, bool ok) {
    if (!ok) {
        durable_abort(file, wfp);
        return 0;
    }
    return durable_commit(file, wfp);
}

int create_new_file(const char* filename, const char* section, const char* keyline) {
    durable_file file;
    FILE* wfp = open_temp(&file, filename);
    if (wfp == nullptr) {
        return 0;
    }
    bool ok = (*section == '\0' || put_section(wfp, section)) && put(wfp, keyline);
    return commit_temp(&file, wfp, ok);
}

int rewrite_file(const char* filename, int flags, const char* section, const char* key,
                 const char* keyline) {
    durable_file file;
    FILE* wfp = open_temp(&file, filename);
    if (wfp == nullptr) {
        return 0;
    }
    bool ok = false;
    int error = 0;
    FILE* rfp = open_regular(file.target, nullptr, &error);
    if (rfp != nullptr) {
        ok = rewrite_pass(rfp, wfp, section, key, keyline, (flags & INI_PUT_ONE_LINE) != 0);
        fclose(rfp);
    } else if (error == ENOENT) {
        // The target vanished since the lookup: the new file holds just the key.
        ok = (*section == '\0' || put_section(wfp, section)) && put(wfp, keyline);
    }
    return commit_temp(&file, wfp, ok);
}

} // namespace

namespace {

int getstring(const char* section, const char* key, const char* defaultValue, char* buffer,
              int bufferSize, const char* filename, bool raw) {
    if (buffer == nullptr || bufferSize <= 0 || key == nullptr) {
        return 0;
    }
    if (section == nullptr) {
        section = "";
    }
    if (filename != nullptr) {
        int error = 0;
        FILE* fp = open_regular(filename, nullptr, &error);
        if (fp != nullptr) {
            int found = getkeystring(fp, section, key, buffer, bufferSize, nullptr, raw);
            fclose(fp);
            if (found) {
                return static_cast<int>(strlen(buffer));
            }
        }
    }
    ini_strncpy(buffer, defaultValue != nullptr ? defaultValue : "",
                static_cast<size_t>(bufferSize), QUOTE_PLAIN);
    return static_cast<int>(strlen(buffer));
}

} // namespace

int ini_getstring(const char* section, const char* key, const char* defaultValue, char* buffer,
                  int bufferSize, const char* filename) {
    return getstring(section, key, defaultValue, buffer, bufferSize, filename, false);
}

int ini_getraw(const char* section, const char* key, const char* defaultValue, char* buffer,
               int bufferSize, const char* filename) {
    return getstring(section, key, defaultValue, buffer, bufferSize, filename, true);
}

int ini_puts(const char* section, const char* key, const char* value, const char* filename) {
    return ini_puts_flags(section, key, value, filename, 0);
}

int ini_puts_flags(const char* section, const char* key, const char* value, const char* filename,
                   int flags) {
    if (key == nullptr || value == nullptr || filename == nullptr) {
        return 0;
    }
    if (section == nullptr) {
        section = "";
    }
    // A line feed would end the key line early and let the rest of the text
    // stand in the file as lines of its own.
    if (strchr(section, '\n') != nullptr || strchr(key, '\n') != nullptr ||
        strchr(value, '\n') != nullptr) {
        return 0;
    }
    size_t namelen = strlen(filename);
    if (namelen == 0 || namelen >= PATH_MAX || filename[namelen - 1] == '~' ||
        filename[namelen - 1] == '/') {
        return 0;
    }
    // A link is written at the file it points to; a dangling one is refused.
    char path[PATH_MAX];
    struct stat st;
    if (lstat(filename, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (realpath(filename, path) == nullptr) {
            return 0;
        }
    } else {
        memcpy(path, filename, namelen + 1);
    }
    const bool verbatim = (flags & INI_PUT_VERBATIM) != 0;
    char keyline[INI_BUFFERSIZE];
    format_keyline(keyline, key, value, verbatim);

    int error = 0;
    FILE* rfp = open_regular(path, nullptr, &error);
    if (rfp == nullptr) {
        // Only a name that holds nothing at all is created; an unreadable file
        // is not replaced.
        if (error != ENOENT || lstat(path, &st) == 0) {
            return 0;
        }
        return create_new_file(path, section, keyline);
    }
    char found[INI_BUFFERSIZE];
    long head = -1;
    if (getkeystring(rfp, section, key, found, INI_BUFFERSIZE, &head, verbatim)) {
        long end = ftell(rfp);
        // Other lines of the key leave only the rewrite, which drops them.
        int more = 0;
        if ((flags & INI_PUT_ONE_LINE) != 0) {
            bool at_start = end > 0 && fseek(rfp, end - 1, SEEK_SET) == 0 && fgetc(rfp) == '\n';
            more = end < 0 || fseek(rfp, end, SEEK_SET) != 0
                       ? -1
                       : later_key_line(rfp, section, key, true, at_start);
        }
        if (more < 0) {
            fclose(rfp);
            return 0;
        }
        if (more == 0 && strcmp(found, value) == 0) {
            fclose(rfp);
            return 1;
        }
        if (more == 0 && head >= 0 && end >= 0 &&
            static_cast<size_t>(end - head) == strlen(keyline)) {
            fclose(rfp);
            return durable_write_in_place(path, head, keyline, strlen(keyline));
        }
    } else if (ferror(rfp)) {
        fclose(rfp);
        return 0;
    }
    fclose(rfp);
    return rewrite_file(path, flags, section, key, keyline);
}
