/*
 * Programs run as a script would run them, for the tests of the parent
 * library and of tavrin-install: environment variables set for one run,
 * a program started with its stdout and stderr on pipes, a squatter on the
 * installer's pipe name, and a reader for the JSON Lines the command writes.
 */
#ifndef TAVRIN_TESTS_E2E_PROGRAM_RUN_H
#define TAVRIN_TESTS_E2E_PROGRAM_RUN_H

#include "e2e_support.h"

#include <windows.h>
#include <map>
#include <string>
#include <vector>

/* Environment variables of this process, which the library's installer
 * inherits; set for one run and put back afterwards. */
struct env_var {
    std::wstring name, value;
    bool present = true; /* false: the variable was not set */
};

std::vector<env_var> set_env(const std::vector<env_var>& vars);
void restore_env(const std::vector<env_var>& saved);

/* WINDIR and the stand-in newdev's script (its record file, then script). */
std::vector<env_var> case_env(const e2e_case& c, const std::string& newdev_script = "");

/* The SID of this process's user, in its text form. */
std::string token_user_sid();

/* Someone else's pipe on the installer's name, waiting for a client. */
struct squatter {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED connect = {};
};
void squat(squatter* s, DWORD instances);
void leave(squatter* s);

/* A program run with its output on pipes (not a console). */
struct program_run {
    std::string out, err;
    DWORD exit_code = STILL_ACTIVE;
};

/* Runs exe with args (the command line after the program's quoted name)
 * in dir, with env set for it; waits up to 60 s. merged: stderr goes to
 * the same pipe as stdout (out), as "2>&1" does. read_after: its output is
 * read only once this event is set (60 s at most), so that a program
 * writing more than a pipe holds waits for its reader until then. */
program_run run_program(const std::wstring& exe, const std::wstring& args, const std::wstring& dir,
                        const std::vector<env_var>& env, bool merged = false, HANDLE read_after = NULL);

/* tavrin-install.exe beside c's installer, as it ships. */
std::wstring place_command(const e2e_case& c);

/* A flat JSON object: names to values, strings unescaped, other values as
 * written ("true", "-11", "null"). False when the text is not one. */
bool parse_json_object(const std::string& text, std::map<std::string, std::string>* object);

/* text cut at each end marker; a last piece without one is kept. */
std::vector<std::string> split_lines(const std::string& text, const char* end);

#endif
