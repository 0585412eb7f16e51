// An independent, line-based model of how the keyfile engine reads and
// writes, used by the fuzz targets as the expected result. It holds only for
// files inside its domain (see inModelDomain); outside it the targets check
// for crashes and for the engine's own promises, not for exact results.
#ifndef ORVIK_TESTS_FUZZ_KEYFILEMODEL_H
#define ORVIK_TESTS_FUZZ_KEYFILEMODEL_H

#include <cstddef>
#include <string>
#include <vector>

namespace model {

inline bool isSpace(unsigned char c) {
    return c >= 1 && c <= 32;
}

inline std::string trimSpace(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isSpace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return s.substr(b, e - b);
}

inline bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Lines with their terminating line feed (the last one may lack it).
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

inline std::string firstNonSpace(const std::string& line) {
    for (char c : line) {
        if (!isSpace(static_cast<unsigned char>(c))) {
            return std::string(1, c);
        }
    }
    return "";
}

inline bool startsSection(const std::string& line) {
    return firstNonSpace(line) == "[";
}

inline bool isHeader(const std::string& line, std::string& name) {
    if (!startsSection(line)) {
        return false;
    }
    std::size_t open = line.find('[');
    std::size_t close = line.rfind(']');
    if (close == std::string::npos || close < open) {
        return false;
    }
    name = trimSpace(line.substr(open + 1, close - open - 1));
    return true;
}

inline bool isKeyLine(const std::string& line, std::string& name, std::string& rawValue) {
    std::string first = firstNonSpace(line);
    if (first == ";" || first == "#") {
        return false;
    }
    std::size_t sep = line.find('=');
    if (sep == std::string::npos) {
        sep = line.find(':');
    }
    if (sep == std::string::npos) {
        return false;
    }
    name = trimSpace(line.substr(0, sep));
    rawValue = line.substr(sep + 1);
    return true;
}

// The value of a key line as read: leading whitespace skipped, cut before
// the first ; or # outside quotes, trailing whitespace removed, and one pair
// of enclosing quotes removed with their escapes.
inline std::string cleanValue(const std::string& raw) {
    std::size_t b = 0;
    while (b < raw.size() && isSpace(static_cast<unsigned char>(raw[b]))) {
        ++b;
    }
    std::string v = raw.substr(b);
    bool inQuotes = false;
    std::size_t i = 0;
    for (; i < v.size(); ++i) {
        if (v[i] == '"') {
            if (i + 1 < v.size() && v[i + 1] == '"') {
                ++i;
                continue;
            }
            inQuotes = !inQuotes;
        } else if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '"') {
            ++i;
        } else if ((v[i] == ';' || v[i] == '#') && !inQuotes) {
            break;
        }
    }
    v.resize(i);
    while (!v.empty() && isSpace(static_cast<unsigned char>(v.back()))) {
        v.pop_back();
    }
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string inner = v.substr(1, v.size() - 2);
        std::string out;
        for (std::size_t k = 0; k < inner.size(); ++k) {
            if ((inner[k] == '\\' || inner[k] == '"') && k + 1 < inner.size() &&
                inner[k + 1] == '"') {
                out += '"';
                ++k;
            } else {
                out += inner[k];
            }
        }
        return out;
    }
    return v;
}

// Where a key lives in a file: the header line of its section (-1 for the
// unnamed section or a missing one), the first line past the section, and
// the matching key line (-1 when the key is missing).
struct Location {
    bool sectionFound = false;
    long header = -1;
    long sectionEnd = 0;
    long keyLine = -1;
    std::string value;
};

inline Location locate(const std::vector<std::string>& lines, const std::string& section,
                       const std::string& key) {
    Location loc;
    long i = 0;
    const long n = static_cast<long>(lines.size());
    if (!section.empty()) {
        for (; i < n; ++i) {
            std::string name;
            if (isHeader(lines[i], name) && sameName(name, section)) {
                break;
            }
        }
        if (i == n) {
            loc.sectionEnd = n;
            return loc;
        }
        loc.header = i;
        ++i;
    }
    loc.sectionFound = true;
    for (; i < n; ++i) {
        if (startsSection(lines[i])) {
            break;
        }
        std::string name;
        std::string raw;
        if (loc.keyLine < 0 && isKeyLine(lines[i], name, raw) && sameName(name, key)) {
            loc.keyLine = i;
            loc.value = cleanValue(raw);
        }
    }
    loc.sectionEnd = i;
    return loc;
}

inline bool needsQuotes(const std::string& v) {
    return v.find_first_of(";#\"") != std::string::npos || (!v.empty() && v.back() == ' ');
}

inline std::string formatKeyLine(const std::string& key, const std::string& value) {
    std::string line = key + "=";
    if (needsQuotes(value)) {
        line += '"';
        for (char c : value) {
            if (c == '"') {
                line += '\\';
            }
            line += c;
        }
        line += '"';
    } else {
        line += value;
    }
    return line + "\n";
}

// The file contents the engine may leave after writing `value`; more than one
// when the spacing before an appended line is the engine's choice.
inline std::vector<std::string> expectedAfterWrite(const std::string& old,
                                                   const std::string& section,
                                                   const std::string& key,
                                                   const std::string& value) {
    std::vector<std::string> lines = splitLines(old);
    Location loc = locate(lines, section, key);
    std::string keyLine = formatKeyLine(key, value);
    auto join = [&](long from, long to) {
        std::string s;
        for (long k = from; k < to; ++k) {
            s += lines[k];
        }
        return s;
    };
    const long n = static_cast<long>(lines.size());
    if (loc.keyLine >= 0) {
        if (loc.value == value) {
            return {old};
        }
        return {join(0, loc.keyLine) + keyLine + join(loc.keyLine + 1, n)};
    }
    std::string added =
        (loc.sectionFound || section.empty()) ? keyLine : "[" + section + "]\n" + keyLine;
    if (loc.sectionFound && loc.sectionEnd < n) {
        return {join(0, loc.sectionEnd) + added + join(loc.sectionEnd, n)};
    }
    // Appended at the end of the file. A missing line feed is always
    // supplied; an extra empty line may come after a file (or a section)
    // that ends in an empty line or in the header itself.
    if (old.empty() || old.back() != '\n') {
        return {old + "\n" + added};
    }
    if (loc.sectionFound && loc.header == n - 1) {
        return {old + "\n" + added};
    }
    if (lines.back() == "\n") {
        return {old + added, old + "\n" + added};
    }
    return {old + added};
}

// The same for a write that leaves the key one line (INI_PUT_ONE_LINE):
// every other line of the key in a section of that name goes, and with such
// lines the key line is written even when it already holds the value.
inline std::vector<std::string> expectedAfterOneLineWrite(const std::string& old,
                                                          const std::string& section,
                                                          const std::string& key,
                                                          const std::string& value) {
    const std::vector<std::string> lines = splitLines(old);
    const Location loc = locate(lines, section, key);
    std::vector<bool> drop(lines.size(), false);
    bool dropping = false;
    bool inside = section.empty();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        std::string raw;
        if (startsSection(lines[i])) {
            inside = isHeader(lines[i], name) && sameName(name, section);
        } else if (inside && static_cast<long>(i) != loc.keyLine && isKeyLine(lines[i], name, raw) &&
                   sameName(name, key)) {
            drop[i] = true;
            dropping = true;
        }
    }
    if (!dropping) {
        return expectedAfterWrite(old, section, key, value);
    }
    std::string kept;
    std::string rewritten;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!drop[i]) {
            kept += lines[i];
            rewritten += static_cast<long>(i) == loc.keyLine ? formatKeyLine(key, value) : lines[i];
        }
    }
    return loc.keyLine >= 0 ? std::vector<std::string>{rewritten}
                            : expectedAfterWrite(kept, section, key, value);
}

// Inside the domain every line fits the engine's 511-byte line reads, so the
// model's lines are the engine's lines, and there is no NUL byte for C string
// handling to cut at.
inline bool inModelDomain(const std::string& file) {
    if (file.find('\0') != std::string::npos) {
        return false;
    }
    for (const std::string& line : splitLines(file)) {
        if (line.size() > 511) {
            return false;
        }
    }
    return true;
}

// Section and key names that a written line can carry and a read can find:
// no line break or NUL, no whitespace at either end (reads trim it), no
// separator in a key, no comment or header opener at a key's start, no
// closing bracket dropped by the header formatter's cut.
inline bool isCarriableName(const std::string& name, bool isKey) {
    if (name.empty()) {
        return !isKey;
    }
    if (name.size() > 100 || name.find_first_of(std::string("\n\0", 2)) != std::string::npos) {
        return false;
    }
    if (isSpace(static_cast<unsigned char>(name.front())) ||
        isSpace(static_cast<unsigned char>(name.back()))) {
        return false;
    }
    if (isKey) {
        return name.find('=') == std::string::npos && name[0] != '[' && name[0] != ';' &&
               name[0] != '#';
    }
    return true;
}

// Values a key line carries back unchanged: no line break, nothing the read
// skips at the start, no trailing whitespace other than the space (which
// forces quotes), and a line that fits the line buffer.
inline bool isCarriableValue(const std::string& key, const std::string& value) {
    if (value.find_first_of(std::string("\n\0", 2)) != std::string::npos) {
        return false;
    }
    if (!value.empty()) {
        if (isSpace(static_cast<unsigned char>(value.front()))) {
            return false;
        }
        unsigned char last = static_cast<unsigned char>(value.back());
        if (last >= 1 && last <= 31) {
            return false;
        }
    }
    return formatKeyLine(key, value).size() - 1 <= 509;
}

} // namespace model

#endif
