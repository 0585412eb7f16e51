// Scaffolding shared by the keyfile fuzz targets: a scratch directory with one
// target file, whole-file reads and writes, and a loud stop when a checked
// property does not hold.
#ifndef ORVIK_TESTS_FUZZ_FUZZSUPPORT_H
#define ORVIK_TESTS_FUZZ_FUZZSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "PROPERTY VIOLATED: %s\n", what);
    std::abort();
}

inline std::string slurp(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    std::fclose(f);
    return out;
}

inline void spill(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fail("cannot prepare the input file");
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A fresh directory under $TMPDIR named after the target.
inline std::string makeScratchDirectory(const char* purpose) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base && *base ? base : "/tmp") + "/orvik-fuzz-" + purpose + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        fail("mkdtemp");
    }
    return tmpl;
}

// An input as three NUL-terminated strings and the rest (missing parts are
// empty): the targets' shared layout.
struct Input {
    std::string parts[3];
    std::string rest;
};

inline Input splitInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    Input result;
    std::size_t pos = 0;
    for (std::string& p : result.parts) {
        const std::size_t nul = in.find('\0', pos);
        if (nul == std::string::npos) {
            p = in.substr(pos);
            pos = in.size();
        } else {
            p = in.substr(pos, nul - pos);
            pos = nul + 1;
        }
    }
    result.rest = pos < in.size() ? in.substr(pos) : std::string();
    return result;
}

} // namespace fuzzsupport

#endif
