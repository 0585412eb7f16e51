// Trace output: one line per event, written in one piece and flushed at once,
// so lines from the program and from handler children never interleave
// mid-line. Progress goes to standard output, problems to standard error.
#ifndef ORVIK_TRACE_TRACE_H
#define ORVIK_TRACE_TRACE_H

#include <cstdio>
#include <string>

inline void writeTraceLine(std::FILE* stream, const std::string& text) {
    std::string line = text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

inline void traceOut(const std::string& text) {
    writeTraceLine(stdout, text);
}
inline void traceErr(const std::string& text) {
    writeTraceLine(stderr, text);
}

#endif
