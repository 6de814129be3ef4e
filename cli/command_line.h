/*
 * tavrin-install's command line: what it asks for, or why it cannot be
 * run. The parsing makes no system calls; check_inf_file then asks the file
 * system whether the INF is one, before anything is printed or started.
 */
#ifndef TAVRIN_CLI_COMMAND_LINE_H
#define TAVRIN_CLI_COMMAND_LINE_H

#include "signer_option.h"

#include <string>
#include <vector>

namespace tavrin {

enum command_action {
    ACTION_RUN,
    ACTION_HELP,    /* -h, --help or /? anywhere among the options */
    ACTION_VERSION, /* --version anywhere among the options */
    ACTION_LIST,    /* --list: the USB devices, nothing installed */
    ACTION_USAGE_ERROR,
};

struct command_line {
    command_action action = ACTION_USAGE_ERROR;
    std::string error;         /* for ACTION_USAGE_ERROR: one line, no "see --help" */
    std::wstring inf;          /* the one operand */
    std::wstring installer;    /* --installer, "" for the default */
    std::string hardware_id;   /* UTF-8, "" when not given */
    std::string device_id;
    std::string user_sid;
    bool user_sid_auto = false; /* --user-sid auto */
    unsigned long time_limit_s = 600;
    bool show_setup_log = false;
    bool quiet = false;
    bool verbose = false;
    bool json = false; /* set even on a usage error, so it can be told as JSON */
    bool check_only = false; /* --check: the package check alone, nothing started */
    bool no_check = false;   /* --no-check: the check's errors do not stop the run */
    bool warnings_as_errors = false; /* --warnings-as-errors: the check's warnings refuse as errors do */
    std::string target_windows; /* --target-windows: "" for the default, "none", or a version */
    bool list = false; /* --list: the devices instead of a run, with no INF */
    bool all = false;  /* --all (with --list): the devices not attached too */
    /* --remove NAME: remove that package of tavrin-installer's instead of
     * installing one (no INF is given then) */
    bool remove = false;
    std::string remove_name; /* UTF-8 */
    bool keep_devices = false; /* --keep-devices, with --remove only */
    signer_arguments signer;    /* --signer, --password-env, --password-stdin */
    bool trust_signer = false; /* --trust-signer: the package's own signer trusted first */
    bool make_catalog = false; /* --make-catalog: the INF's catalog made and signed, nothing installed */
    bool sha1 = false;         /* --sha1: its members SHA-1 (for Windows 7), not SHA-256 */
    /* --make-package DIR: a WinUSB package made in DIR for the device the
     * fields below give (UTF-8, as given; the library checks them). */
    bool make_package = false;
    std::wstring package_dir;
    std::string vid, pid, mi, device_name, vendor, interface_guid, driver_version;
    bool replace = false; /* --replace: DIR may already hold a package */
};

/* Parses the arguments after the program name. Options may come before or
 * after the INF; "--" ends them; "--name value" and "--name=value" both
 * work. Help and version win over any usage error. With --remove there is
 * no INF, and the options that only an installation uses are refused. */
command_line parse_command_line(const std::vector<std::wstring>& args);

/* The option list of the long help, one line per option. */
std::string option_help();

/* "" when the ids fit the installer's answers (at most 511 bytes each),
 * else why not, as the library says it; --check asks this too, so that it
 * passes only what a run would take. */
std::string check_answers(const command_line& cl);

/* "" when path names an existing file ending in ".inf" (any case), and
 * not a device that Windows reserves the name of (NUL, CON, COM1...),
 * else why not, as one line for people. */
std::string check_inf_file(const std::wstring& path);

} // namespace tavrin

#endif
