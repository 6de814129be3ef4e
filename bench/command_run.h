/*
 * A program run as a script runs it, for the benchmarks of tavrin-install:
 * started in a folder with its standard output and error going to a file,
 * waited for, and timed from its start to its end inside this Wine session
 * (what Wine's loader costs in the shell is left out, on both sides of a
 * row alike). The process inherits this one's environment.
 */
#ifndef TAVRIN_BENCH_COMMAND_RUN_H
#define TAVRIN_BENCH_COMMAND_RUN_H

#include <windows.h>
#include <string>

namespace tavrin {

struct command_result {
    bool ran = false;       /* started and ended within the time limit */
    DWORD exit_code = 0;
    double wall_ms = 0;     /* from CreateProcess to the end of the process */
    std::string output;     /* what it wrote to stdout and stderr, in order */
    std::string error;      /* why it did not run, when ran is false */
};

/* Runs "program" arguments in folder (of the caller when empty), its
 * output in output_file (overwritten, read back after the end). Gives up
 * on a run after 120 s and ends the process. */
command_result run_command(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                           const std::wstring& output_file);

} // namespace tavrin

#endif
