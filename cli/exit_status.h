/*
 * tavrin-install's exit codes: 0 for success, 3010 for success that needs
 * Windows to restart (as deployment tools and MSI read it), every failure
 * 1 or more, so "if errorlevel 1", "||" and "$?" all catch it. An
 * installer failure keeps its result code: a negative code -N exits
 * 100+N (-5 exits 105, -99 exits 199), a positive one +N, which the
 * installer never sends, 300+N (+5 exits 305).
 */
#ifndef TAVRIN_CLI_EXIT_STATUS_H
#define TAVRIN_CLI_EXIT_STATUS_H

#include <functional>
#include <string>

namespace tavrin {

const int EXIT_OK = 0;
const int EXIT_INTERNAL = 1;  /* the command itself failed unexpectedly */
const int EXIT_USAGE = 2;     /* bad arguments; the INF is not an existing .inf file */
const int EXIT_REFUSED = 3;   /* the package check refused the package */
const int EXIT_NO_RESULT = 4; /* no result: not started, broken stream, time limit, pipe name taken */
const int EXIT_INSTALLER_FAILED = 100;   /* plus the magnitude of a negative result code */
const int EXIT_POSITIVE_RESULT = 300;    /* plus a positive result code */
const int EXIT_RESTART_NEEDED = 3010;    /* installed or staged; Windows must restart to finish */

/* The exit code for a run that gave the installer's result code rc;
 * restart_needed: the installer said that a reboot is required. */
int exit_code_for_result(int rc, bool restart_needed = false);

/* True for the exit codes of a success (0, 3010). */
bool exit_code_is_success(int exit_code);

/* The table as it appears in --help, README and docs: one line per code. */
std::string exit_code_table();

/* Runs body and returns its exit code; an exception that leaves it is
 * told to tell as one line ("internal error: out of memory") and gives
 * EXIT_INTERNAL. tell must not throw. */
int exit_code_of_run(const std::function<int()>& body, void (*tell)(const char* line));

} // namespace tavrin

#endif
