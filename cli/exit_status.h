/*
 * tavrin-install's exit codes: 0 for success only, every failure 1 or
 * more, so "if errorlevel 1", "||" and "$?" all catch it. An installer
 * failure keeps its result code: the exit code is 100 plus its magnitude,
 * and the installer's codes are all negative, so the code is 100 minus the
 * exit code (-5 exits 105, -99 exits 199).
 */
#ifndef TAVRIN_CLI_EXIT_STATUS_H
#define TAVRIN_CLI_EXIT_STATUS_H

#include <string>

namespace tavrin {

const int EXIT_OK = 0;
const int EXIT_INTERNAL = 1;  /* the command itself failed unexpectedly */
const int EXIT_USAGE = 2;     /* bad arguments; the INF is not an existing .inf file */
const int EXIT_REFUSED = 3;   /* the package check refused the package */
const int EXIT_NO_RESULT = 4; /* no result: not started, broken stream, time limit, pipe name taken */
const int EXIT_INSTALLER_FAILED = 100; /* plus the magnitude of the result code */

/* The exit code for a run that gave the installer's result code rc. */
int exit_code_for_result(int rc);

/* The table as it appears in --help, README and docs: one line per code. */
std::string exit_code_table();

} // namespace tavrin

#endif
