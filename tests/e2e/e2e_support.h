/*
 * The end-to-end bed: every test gets a fresh folder of its own holding a
 * copy of tavrin-installer.exe, a package folder with the sample driver
 * package and a WINDIR of its own with an empty setup log in it (so the
 * reader thread follows it at once); the stand-in DLLs its scenario needs
 * go into the prefix's System32 under their system names, where only the
 * installer takes them, and are taken out again after the case (or the
 * test program) whatever its outcome. The parent session then runs the
 * real exe there over the real pipe.
 */
#ifndef TAVRIN_TESTS_E2E_SUPPORT_H
#define TAVRIN_TESTS_E2E_SUPPORT_H

#include "installation.h"
#include "installer_session.h"

#include <string>
#include <utility>
#include <vector>

struct e2e_case {
    std::wstring dir;     /* the test's own folder */
    std::wstring exe;     /* dir\tavrin-installer.exe */
    std::wstring package; /* dir\package: the sample INF and catalog */
    std::wstring windir;  /* dir\windir, given to the installer as WINDIR */
    std::wstring record;  /* dir\calls.txt, where stand-ins record calls */
    std::wstring setup_log; /* windir\inf\setupapi.dev.log, empty at first */
};

/* A stand-in to put into System32: built file name, system file name. */
typedef std::pair<std::string, std::string> standin;
const standin NEWDEV = {"standin_newdev.dll", "newdev.dll"};
const standin CFGMGR32_INCOMPLETE = {"standin_cfgmgr32_incomplete.dll", "cfgmgr32.dll"};
const standin CFGMGR32 = {"standin_cfgmgr32.dll", "cfgmgr32.dll"};
const standin SETUPAPI = {"standin_setupapi.dll", "setupapi.dll"};
/* Any DLL without UpdateDriverForPlugAndPlayDevicesW will do. */
const standin NEWDEV_INCOMPLETE = {"standin_cfgmgr32_incomplete.dll", "newdev.dll"};

/* Where System32's originals wait while stand-ins replace them. */
std::wstring system32_save_dir();

/* Builds the current test's folder afresh, System32 with only the given
 * stand-ins in it. */
e2e_case prepare_case(const std::vector<standin>& standins = {});

/* Options for a run in c's package folder with the given command tail
 * (usually the INF name) and the three answers as texts. */
tavrin::session_options case_options(const e2e_case& c, const std::wstring& command_tail,
                                     const std::string& device_id = "", const std::string& hardware_id = "",
                                     const std::string& user_sid = "");

/* The frames as lines: "MSG_LOG text", "REQ_DEVICE_ID", "MSG_RESULT -11". */
std::vector<std::string> render_frames(const std::vector<tavrin::frame>& frames);

/* The setup-log reader's lines in a run of the current test's case: its
 * first two, after the requests, as it follows the case's setup log; and
 * its last, after the pause that follows MSG_RESULT. */
std::vector<std::string> reader_start_lines();
extern const char* const READER_END_LINE;

/* The line, right after the requests, that says which one-installer lock
 * a run uses: under Wine, which has no private namespace, the global
 * name. */
extern const char* const LOCK_LINE;

/* Frames from MSG_RESULT's neighbourhood, for the pause check: time of the
 * MSG_RESULT frame, or -1. */
double result_time(const tavrin::session_result& r);

std::string read_text_file(const std::wstring& path);
void write_text_file(const std::wstring& path, const std::string& bytes);
bool file_exists(const std::wstring& path);
/* Options for a run of the case's installer on its sample package for the
 * stand-ins' hardware id, without elevation, within time_limit_ms. */
tavrin::install_options sample_install_options(const e2e_case& c, DWORD time_limit_ms);

/* Waits up to wait_ms for the process with this id to end, as a caller
 * does after a run it gave up: its exit code, or STILL_ACTIVE when it still
 * runs or cannot be opened. */
DWORD exit_code_after(DWORD pid, DWORD wait_ms);
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

/* The folder of the running test executable, with a trailing backslash. */
std::wstring bin_dir();

/* A named event (manual reset, unset) that a stand-in in the installer's
 * process waits for when its script names it: the test sets it once it has
 * seen what must come first, so the run's order never rests on timing. The
 * name is the purpose and this process's id. */
struct event_for_standin {
    explicit event_for_standin(const char* purpose);
    ~event_for_standin();
    event_for_standin(const event_for_standin&) = delete;
    event_for_standin& operator=(const event_for_standin&) = delete;
    std::string name;
    HANDLE handle;
};

/* An environment variable of this process, which the programs it starts
 * inherit, set for one scope and put back afterwards. */
struct scoped_env {
    scoped_env(const wchar_t* name, const std::wstring& value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;
    std::wstring name, old;
    bool had;
};

/* Copies the stand-in installer (tests/stand-ins/installer.cpp) into
 * folder and gives its path; false when the copy fails. */
bool place_standin_installer(const std::wstring& folder, std::wstring* path);

#endif
