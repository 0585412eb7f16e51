/*
 * Compares the first argument as an exact string and, when that asks for no run, writes the usage
 * line before returning.
 */
#include "app/CommandLine.h"

#include <string>

#include "trace/Trace.h"

namespace {

const char* const usageLine =
    "Usage: orvik-network-manager [1]  (no argument: the device's connections; 1: debug mode)";

} // namespace

CommandLine readCommandLine(int argc, char* argv[]) {
    // Also covers an argc of 0, so argv[1] is read only when there is one.
    if (argc < 2) {
        return {RunMode::Normal, 0};
    }
    const std::string first = argv[1];
    if (first == "1") {
        return {RunMode::Debug, 0};
    }
    if (first == "--help" || first == "-h") {
        traceOut(usageLine);
        return {RunMode::Answered, 0};
    }
    traceErr(usageLine);
    return {RunMode::Answered, 2};
}
