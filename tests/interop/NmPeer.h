// NetworkManager as the reader of our keyfiles: `nmcli --offline connection
// modify` parses a keyfile from standard input, checks it the way the daemon
// does, and prints it back normalised. The normalised text is loaded with
// GLib's key-file parser, the one NetworkManager itself uses, so a value
// taken from it is the value NetworkManager holds.
#ifndef ORVIK_TESTS_INTEROP_NMPEER_H
#define ORVIK_TESTS_INTEROP_NMPEER_H

#include <glib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "TestSupport.h"

namespace nmpeer {

inline bool available() {
    return std::system("nmcli --version >/dev/null 2>&1") == 0;
}

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// What NetworkManager made of one keyfile.
class Reading {
public:
    int status = -1;
    std::string out;
    std::string err;

    bool accepted() const { return status == 0 && loaded_; }

    std::optional<std::string> get(const char* group, const char* key) const {
        if (!loaded_) {
            return std::nullopt;
        }
        gchar* v = g_key_file_get_string(file_, group, key, nullptr);
        if (v == nullptr) {
            return std::nullopt;
        }
        std::string s(v);
        g_free(v);
        return s;
    }

    std::vector<std::string> list(const char* group, const char* key) const {
        std::vector<std::string> items;
        if (!loaded_) {
            return items;
        }
        gsize n = 0;
        gchar** v = g_key_file_get_string_list(file_, group, key, &n, nullptr);
        for (gsize i = 0; v != nullptr && i < n; ++i) {
            items.push_back(v[i]);
        }
        g_strfreev(v);
        return items;
    }

    // Every value NetworkManager holds, as "group.key" and the normalised
    // line's value.
    std::map<std::string, std::string> values() const {
        std::map<std::string, std::string> all;
        if (!loaded_) {
            return all;
        }
        gchar** groups = g_key_file_get_groups(file_, nullptr);
        for (gchar** g = groups; g != nullptr && *g != nullptr; ++g) {
            gchar** keys = g_key_file_get_keys(file_, *g, nullptr, nullptr);
            for (gchar** k = keys; k != nullptr && *k != nullptr; ++k) {
                gchar* v = g_key_file_get_value(file_, *g, *k, nullptr);
                all[std::string(*g) + "." + *k] = v != nullptr ? v : "";
                g_free(v);
            }
            g_strfreev(keys);
        }
        g_strfreev(groups);
        return all;
    }

    // The SSID as bytes, by NetworkManager's rules: a list "n;n;...;" of
    // byte values in the line, or a string whose "\;" stands for ";".
    std::optional<std::string> ssid() const {
        if (!loaded_) {
            return std::nullopt;
        }
        gchar* line = g_key_file_get_value(file_, "wifi", "ssid", nullptr);
        if (line == nullptr) {
            return std::nullopt;
        }
        const std::string raw(line);
        g_free(line);
        if (!raw.empty() && raw.find_first_not_of("0123456789;") == std::string::npos &&
            raw.back() == ';') {
            std::string bytes;
            for (const std::string& n : list("wifi", "ssid")) {
                bytes += static_cast<char>(std::atoi(n.c_str()));
            }
            return bytes;
        }
        std::optional<std::string> text = get("wifi", "ssid");
        if (!text) {
            return text;
        }
        std::string unescaped;
        for (std::size_t i = 0; i < text->size(); ++i) {
            if ((*text)[i] == '\\' && i + 1 < text->size() && (*text)[i + 1] == ';') {
                ++i;
            }
            unescaped += (*text)[i];
        }
        return unescaped;
    }

    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() {
        if (file_ != nullptr) {
            g_key_file_free(file_);
        }
    }

    void load() {
        file_ = g_key_file_new();
        loaded_ =
            g_key_file_load_from_data(file_, out.data(), out.size(), G_KEY_FILE_NONE, nullptr);
    }

private:
    GKeyFile* file_ = nullptr;
    bool loaded_ = false;
};

// Runs nmcli over the keyfile at path.
inline void read(const std::string& path, Reading& r) {
    testsupport::TempDir scratch;
    const std::string out = scratch.file("out");
    const std::string err = scratch.file("err");
    const std::string cmd = "nmcli --offline connection modify <" + shellQuote(path) + " >" +
                            shellQuote(out) + " 2>" + shellQuote(err);
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = testsupport::readFile(out);
    r.err = testsupport::readFile(err);
    if (r.status == 0) {
        r.load();
    }
}

// A profile as NetworkManager itself writes it: `nmcli --offline connection
// add` with the given arguments (each one shell word).
inline std::string made(const std::vector<std::string>& args) {
    testsupport::TempDir scratch;
    std::string cmd = "nmcli --offline connection add";
    for (const std::string& a : args) {
        cmd += " " + shellQuote(a);
    }
    cmd += " >" + shellQuote(scratch.file("out")) + " 2>/dev/null </dev/null";
    if (std::system(cmd.c_str()) != 0) {
        return "";
    }
    return testsupport::readFile(scratch.file("out"));
}

} // namespace nmpeer

#endif
