// What the command line asks for. Only two runs exist: no argument (the
// device's run) and "1" as the first argument (debug mode, which ignores
// anything after it). Everything else is answered with the usage line before
// anything is started, read or written.
#ifndef ORVIK_APP_COMMANDLINE_H
#define ORVIK_APP_COMMANDLINE_H

enum class RunMode {
    Normal,
    Debug,
    Answered, // not a run: the usage line was written
};

struct CommandLine {
    RunMode mode;
    int status; // the exit status when mode is Answered
};

// "--help" and "-h" print the usage line on standard output (status 0);
// anything else that is not a run prints it on standard error (status 2).
CommandLine readCommandLine(int argc, char* argv[]);

#endif
