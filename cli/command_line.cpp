/*
 * Options are data: one table gives each its name, its slot and its help
 * line, so the parser and --help cannot drift apart; another gives what
 * each task (an installation, --check, --list, --remove, --make-catalog,
 * --make-package) makes of each option, so that one loop refuses them.
 * A value-taking option takes the next argument whatever it looks like
 * ("--hardware-id --help" installs for the id "--help"), as getopt does.
 */
#include "command_line.h"

#include "windows_text.h"

#include <tavrin/parent.hpp>
#include <tavrin/protocol.h>

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wctype.h>

#include <algorithm>

namespace tavrin {

// Upper bound of --time-limit, one day in seconds; the usage error in take_value spells out 86400
// itself, so both must change together.
static const unsigned long TIME_LIMIT_MAX_S = 86400;

enum option_slot {
    OPT_HARDWARE_ID,
    OPT_DEVICE_ID,
    OPT_USER_SID,
    OPT_INSTALLER,
    OPT_TIME_LIMIT,
    OPT_SHOW_SETUP_LOG,
    OPT_VERBOSE,
    OPT_QUIET,
    OPT_JSON,
    OPT_CHECK,
    OPT_NO_CHECK,
    OPT_WARNINGS_AS_ERRORS,
    OPT_TARGET_WINDOWS,
    OPT_LIST,
    OPT_ALL,
    OPT_REMOVE,
    OPT_KEEP_DEVICES,
    OPT_SIGNER,
    OPT_PASSWORD_ENV,
    OPT_PASSWORD_STDIN,
    OPT_TRUST_SIGNER,
    OPT_MAKE_CATALOG,
    OPT_SHA1,
    OPT_MAKE_PACKAGE,
    OPT_VID,
    OPT_PID,
    OPT_MI,
    OPT_DEVICE_NAME,
    OPT_VENDOR,
    OPT_INTERFACE_GUID,
    OPT_DRIVER_VERSION,
    OPT_REPLACE,
    OPT_HELP,
    OPT_VERSION,
};

static const struct {
    const wchar_t* name;
    option_slot slot;
    const char* value; /* NULL: a switch */
    const char* help;
} k_options[] = {
    {L"--hardware-id", OPT_HARDWARE_ID, "ID", "install the driver for this hardware id; without it\n"
                                              "                      the INF is only staged in the driver store"},
    {L"--device-id", OPT_DEVICE_ID, "ID", "the device instance id to re-enumerate afterwards"},
    {L"--user-sid", OPT_USER_SID, "SID", "the user SID to pass on; \"auto\" for the current user"},
    {L"--installer", OPT_INSTALLER, "PATH", "the installer to run (default: beside this command)"},
    {L"--time-limit", OPT_TIME_LIMIT, "SEC", "give up when no result has come after SEC seconds (default\n"
                                             "                      600); the installer is left to finish"},
    {L"--show-setup-log", OPT_SHOW_SETUP_LOG, NULL, "also show the lines Windows adds to its setup log"},
    {L"--verbose", OPT_VERBOSE, NULL, "show every line of the installer's log"},
    {L"--quiet", OPT_QUIET, NULL, "nothing on success; on failure only its cause (stderr)"},
    {L"--json", OPT_JSON, NULL, "JSON Lines on stdout: one object per message, then a summary"},
    {L"--check", OPT_CHECK, NULL, "only check the package (with --hardware-id, for that id);\n"
                                  "                      start nothing"},
    {L"--no-check", OPT_NO_CHECK, NULL, "install even when the package check finds an error"},
    {L"--warnings-as-errors", OPT_WARNINGS_AS_ERRORS, NULL, "a warning of the package check refuses the package\n"
                                                            "                      as an error does (for CI)"},
    {L"--target-windows", OPT_TARGET_WINDOWS, "VER", "the Windows version the package must serve, as\n"
                                                     "                      10.0.19045 (default: the running Windows;\n"
                                                     "                      none under Wine); \"none\" for any"},
    {L"--list", OPT_LIST, NULL, "list the USB devices (no INF): their hardware ids, the\n"
                                "                      driver each runs and its problem; installs nothing"},
    {L"--all", OPT_ALL, NULL, "with --list: also the devices Windows remembers that are\n"
                              "                      not attached now"},
    {L"--remove", OPT_REMOVE, "NAME", "instead of installing, remove a driver package that\n"
                                      "                      tavrin-installer installed, named by its published INF\n"
                                      "                      name (oem3.inf), its original INF name or its hardware id"},
    {L"--keep-devices", OPT_KEEP_DEVICES, NULL, "with --remove: the devices keep the driver they run;\n"
                                                "                      only the driver store loses the package"},
    {L"--make-catalog", OPT_MAKE_CATALOG, NULL, "make and sign the INF's catalog (the one its CatalogFile\n"
                                                "                      names) instead of installing; SHA-256\n"
                                                "                      members, for Windows 10 and later"},
    {L"--sha1", OPT_SHA1, NULL, "with --make-catalog: SHA-1 members, which Windows 7\n"
                                "                      takes too"},
    {L"--make-package", OPT_MAKE_PACKAGE, "DIR", "make a signed WinUSB package in DIR for the device\n"
                                                "                      below, instead of installing one"},
    {L"--vid", OPT_VID, "VVVV", "the device's vendor id, 4 hexadecimal digits"},
    {L"--pid", OPT_PID, "PPPP", "its product id, 4 hexadecimal digits"},
    {L"--mi", OPT_MI, "NN", "one function of a composite device: its interface\n"
                            "                      number, 2 hexadecimal digits"},
    {L"--device-name", OPT_DEVICE_NAME, "TEXT", "the name Windows shows for the device"},
    {L"--vendor", OPT_VENDOR, "TEXT", "its manufacturer, the package's provider"},
    {L"--interface-guid", OPT_INTERFACE_GUID, "GUID", "the device interface GUID, {8-4-4-4-12} (default: a\n"
                                                      "                      new one, shown)"},
    {L"--driver-version", OPT_DRIVER_VERSION, "A.B.C.D", "the package's version (default 1.0.0.0)"},
    {L"--replace", OPT_REPLACE, NULL, "--make-package may write into a folder that already\n"
                                      "                      holds a package"},
    {L"--signer", OPT_SIGNER, "SIGNER", "who signs a catalog made here: self (the default: a key\n"
                                        "                      and certificate made for the package alone,\n"
                                        "                      the key destroyed after signing) or pfx:FILE"},
    {L"--password-env", OPT_PASSWORD_ENV, "NAME", "the PFX's password is in the environment variable NAME"},
    {L"--password-stdin", OPT_PASSWORD_STDIN, NULL, "read the PFX's password from standard input (its first\n"
                                                    "                      line; on a console, typed unseen)"},
    {L"--trust-signer", OPT_TRUST_SIGNER, NULL, "first trust the package's own self-signed certificate on\n"
                                                "                      this machine (for your own machines only); its\n"
                                                "                      removal takes the certificate out again"},
    {L"--help", OPT_HELP, NULL, "show this text (also -h and /?)"},
    {L"--version", OPT_VERSION, NULL, "show the version"},
};

// These are compared with the whole argument, before any split at "=", so "-h=1" is an unknown
// option.
static const wchar_t* const k_help_aliases[] = {L"-h", L"/?", L"-?"};

std::string option_help()
{
    std::string text;
    for (const auto& o : k_options) {
        std::string left = "  " + to_utf8(o.name) + (o.value != NULL ? std::string(" ") + o.value : "");
        left.resize(left.size() < 22 ? 22 : left.size() + 1, ' ');
        text += left + o.help + "\n";
    }
    return text;
}

static bool is_help_alias(const std::wstring& arg)
{
    for (const wchar_t* alias : k_help_aliases)
        if (arg == alias)
            return true;
    return false;
}

/* "" when value is whole UTF-16, else why not: a lone surrogate would
 * reach the installer as U+FFFD, an id other than the one given. */
static std::string whole_text(const wchar_t* option, const std::wstring& value)
{
    for (size_t i = 0; i < value.size(); i++) {
        const unsigned unit = value[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
            i++;
        } else if (high || low) {
            char code[8];
            (void)snprintf(code, sizeof code, "%04X", unit);
            return to_utf8(option) + " holds a lone UTF-16 surrogate (U+" + code + " at character " +
                   std::to_string(i + 1) + "), which is no character";
        }
    }
    return "";
}

static const wchar_t* option_name(option_slot slot)
{
    for (const auto& o : k_options)
        if (o.slot == slot)
            return o.name;
    return L"";
}

/* Sets the slot's value; "" when it is fine, else the usage error. */
static std::string take_value(command_line* cl, option_slot slot, const std::wstring& value)
{
    static const wchar_t* const id_options[] = {L"--hardware-id", L"--device-id", L"--user-sid"};
    if (slot <= OPT_USER_SID) {
        std::string problem = whole_text(id_options[slot], value);
        if (!problem.empty())
            return problem;
    }
    switch (slot) {
    case OPT_HARDWARE_ID:
        cl->hardware_id = to_utf8(value);
        break;
    case OPT_DEVICE_ID:
        cl->device_id = to_utf8(value);
        break;
    case OPT_USER_SID:
        cl->user_sid_auto = value == L"auto";
        cl->user_sid = cl->user_sid_auto ? "" : to_utf8(value);
        break;
    case OPT_INSTALLER:
        if (value.empty())
            return "--installer needs a path";
        cl->installer = value;
        break;
    case OPT_TIME_LIMIT: {
        wchar_t* end = NULL;
        unsigned long limit = wcstoul(value.c_str(), &end, 10);
        if (value.empty() || value[0] < L'0' || value[0] > L'9' || *end != L'\0' || limit == 0 ||
            limit > TIME_LIMIT_MAX_S)
            return "--time-limit takes whole seconds from 1 to 86400, not \"" + to_utf8(value) + "\"";
        cl->time_limit_s = limit;
        break;
    }
    case OPT_TARGET_WINDOWS: {
        if (value != L"none" && !parent::is_windows_version(to_utf8(value)))
            return "--target-windows takes a version such as 10.0.19045, or none, not \"" + to_utf8(value) + "\"";
        cl->target_windows = to_utf8(value);
        break;
    }
    case OPT_SIGNER:
        cl->signer.signer = to_utf8(value);
        cl->signer.signer_given = true;
        break;
    case OPT_PASSWORD_ENV:
        cl->signer.password_env = to_utf8(value);
        cl->signer.password_env_given = true;
        break;
    case OPT_REMOVE: {
        std::string problem = whole_text(L"--remove", value);
        if (!problem.empty())
            return problem;
        if (value.empty())
            return "--remove needs the name of a package";
        cl->remove = true;
        cl->remove_name = to_utf8(value);
        break;
    }
    case OPT_MAKE_PACKAGE:
        if (value.empty())
            return "--make-package needs a folder";
        cl->make_package = true;
        cl->package_dir = value;
        break;
    case OPT_VID:
    case OPT_PID:
    case OPT_MI:
    case OPT_DEVICE_NAME:
    case OPT_VENDOR:
    case OPT_INTERFACE_GUID:
    case OPT_DRIVER_VERSION: {
        std::string* fields[] = {&cl->vid, &cl->pid, &cl->mi, &cl->device_name, &cl->vendor, &cl->interface_guid,
                                 &cl->driver_version};
        std::string problem = whole_text(option_name(slot), value);
        if (!problem.empty())
            return problem;
        *fields[slot - OPT_VID] = to_utf8(value);
        break;
    }
    case OPT_KEEP_DEVICES:
    case OPT_REPLACE:
    case OPT_PASSWORD_STDIN:
    case OPT_TRUST_SIGNER:
    case OPT_SHOW_SETUP_LOG:
    case OPT_VERBOSE:
    case OPT_QUIET:
    case OPT_JSON:
    case OPT_CHECK:
    case OPT_NO_CHECK:
    case OPT_WARNINGS_AS_ERRORS:
    case OPT_LIST:
    case OPT_ALL:
    case OPT_MAKE_CATALOG:
    case OPT_SHA1:
    case OPT_HELP:
    case OPT_VERSION:
        break; /* switches take no value */
    }
    return "";
}

static void set_switch(command_line* cl, option_slot slot)
{
    bool* switches[] = {NULL,           NULL,         NULL,       NULL,     NULL,           &cl->show_setup_log,
                        &cl->verbose,   &cl->quiet,   &cl->json,  &cl->check_only, &cl->no_check,
                        &cl->warnings_as_errors, NULL, &cl->list, &cl->all};
    if (slot == OPT_REPLACE)
        cl->replace = true;
    if ((size_t)slot < sizeof switches / sizeof switches[0] && switches[slot] != NULL)
        *switches[slot] = true;
    if (slot == OPT_KEEP_DEVICES)
        cl->keep_devices = true;
    if (slot == OPT_PASSWORD_STDIN)
        cl->signer.password_stdin = true;
    if (slot == OPT_TRUST_SIGNER)
        cl->trust_signer = true;
    if (slot == OPT_MAKE_CATALOG)
        cl->make_catalog = true;
    if (slot == OPT_SHA1)
        cl->sha1 = true;
}

/* What the command line asks for; the options each task takes are below. */
enum command_task {
    TASK_INSTALL,
    TASK_CHECK,
    TASK_LIST,
    TASK_REMOVE,
    TASK_MAKE_CATALOG,
    TASK_MAKE_PACKAGE,
};

/* Each task's words for what it refuses, in the order of command_task;
 * %s is the option's name, or the INF's. */
static const struct {
    const char* refusal;     /* '-' below: an option the task does not take */
    const char* second_task; /* '=' below: another task's option beside it */
    const char* inf_refusal; /* an INF given to a task that takes none; NULL: it takes one */
} k_tasks[] = {
    {NULL, NULL, NULL},
    {NULL, NULL, NULL},
    {"--list goes only with --all and --json", "--list goes only with --all and --json", "--list takes no INF: %s"},
    {"%s cannot be used with --remove", "%s and --remove cannot be used together", "--remove takes no INF: %s"},
    {"--make-catalog installs nothing: %s is for an installation", NULL, NULL},
    {"%s cannot be used with --make-package", "%s and --make-package cannot be used together",
     "--make-package takes no INF (%s): it makes one in its folder"},
};

static constexpr const char* k_signer_refusal =
    "--signer, --password-env and --password-stdin are for --make-package and --make-catalog";

/* What each task makes of each option, one letter a task in the order of
 * command_task (install, check, list, remove, make-catalog, make-package):
 * '+' takes it, '-' and '=' refuse it in the task's words, 'x' in the
 * option's own. The task is the first of make-package, list, remove,
 * make-catalog and check that is given, install when none is; so a task's
 * own option is never read in the columns of the tasks it comes before
 * ('+' there). One row per option, in the order their refusals are told:
 * the options of --make-package and a second task first, then those of an
 * installation, then those of one task only. */
static constexpr struct {
    option_slot slot;
    const char tasks[7];
    const char* refusal; /* 'x': the option's own words */
} k_takes[] = {
    {OPT_VID, "xxxxx+", "%s is an option of --make-package"},
    {OPT_PID, "xxxxx+", "%s is an option of --make-package"},
    {OPT_MI, "xxxxx+", "%s is an option of --make-package"},
    {OPT_DEVICE_NAME, "xxxxx+", "%s is an option of --make-package"},
    {OPT_VENDOR, "xxxxx+", "%s is an option of --make-package"},
    {OPT_INTERFACE_GUID, "xxxxx+", "%s is an option of --make-package"},
    {OPT_DRIVER_VERSION, "xxxxx+", "%s is an option of --make-package"},
    {OPT_REPLACE, "xxxxx+", "%s is an option of --make-package"},
    {OPT_LIST, "+++++=", NULL},
    {OPT_REMOVE, "++-++=", NULL},
    {OPT_MAKE_CATALOG, "++-=+=", NULL},
    {OPT_HARDWARE_ID, "++----", NULL},
    {OPT_DEVICE_ID, "++----", NULL},
    {OPT_USER_SID, "++----", NULL},
    {OPT_INSTALLER, "++-+--", NULL},
    {OPT_TIME_LIMIT, "+++++-", NULL},
    {OPT_SHOW_SETUP_LOG, "++-+--", NULL},
    {OPT_CHECK, "++----", NULL},
    {OPT_NO_CHECK, "+x----", "--check and --no-check cannot be used together"},
    {OPT_WARNINGS_AS_ERRORS, "++--+-", NULL},
    {OPT_TARGET_WINDOWS, "++--+-", NULL},
    {OPT_VERBOSE, "+++++-", NULL},
    {OPT_TRUST_SIGNER, "+x----", "--trust-signer cannot be used with --check: a check trusts nothing"},
    {OPT_ALL, "xx+xxx", "--all goes with --list"},
    {OPT_KEEP_DEVICES, "xx-+xx", "--keep-devices goes with --remove only"},
    {OPT_SIGNER, "xxxx++", k_signer_refusal},
    {OPT_PASSWORD_ENV, "xxxx++", k_signer_refusal},
    {OPT_PASSWORD_STDIN, "xxxx++", k_signer_refusal},
    {OPT_SHA1, "xx-x+x", "--sha1 is for --make-catalog"},
    {OPT_QUIET, "++++++", NULL},
    {OPT_JSON, "++++++", NULL},
    {OPT_MAKE_PACKAGE, "++++++", NULL},
    {OPT_HELP, "++++++", NULL},
    {OPT_VERSION, "++++++", NULL},
};

static constexpr bool takes_each_option_once()
{
    for (int slot = 0; slot <= OPT_VERSION; slot++) {
        int rows = 0;
        for (const auto& t : k_takes)
            rows += t.slot == slot ? 1 : 0;
        if (rows != 1)
            return false;
    }
    return sizeof k_takes / sizeof k_takes[0] == OPT_VERSION + 1;
}
static_assert(takes_each_option_once(), "k_takes has one row per option");

/* The fields --make-package needs. */
static const option_slot k_package_needs[] = {OPT_VID, OPT_PID, OPT_DEVICE_NAME, OPT_VENDOR};

static command_task task_of(const command_line& cl)
{
    return cl.make_package   ? TASK_MAKE_PACKAGE
           : cl.list         ? TASK_LIST
           : cl.remove       ? TASK_REMOVE
           : cl.make_catalog ? TASK_MAKE_CATALOG
           : cl.check_only   ? TASK_CHECK
                             : TASK_INSTALL;
}

/* words with its %s (if any) filled in by name. */
static std::string filled(const char* words, const std::string& name)
{
    std::string text = words;
    const size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, name);
}

static bool was_seen(const std::vector<option_slot>& seen, option_slot slot)
{
    return std::find(seen.begin(), seen.end(), slot) != seen.end();
}

/* "" when the task takes every option seen, else the refusal of the first
 * it does not take in k_takes; what is wrong with the signer's options
 * among themselves is told before whether they go with the task. */
static std::string refused_option(const command_line& cl, command_task task, const std::vector<option_slot>& seen)
{
    for (const auto& t : k_takes) {
        std::string signer_problem = t.slot == OPT_SIGNER ? check_signer_arguments(cl.signer) : "";
        if (!signer_problem.empty())
            return signer_problem;
        const char take = t.tasks[task];
        if (take == '+' || !was_seen(seen, t.slot))
            continue;
        const char* words = take == 'x' ? t.refusal : take == '=' ? k_tasks[task].second_task : k_tasks[task].refusal;
        return filled(words, to_utf8(option_name(t.slot)));
    }
    return "";
}

/* "" when the task has the operands and the fields it needs, else the
 * usage error: an INF where it takes none, none or two where it takes
 * one, a field that --make-package needs. */
static std::string missing_or_extra(command_task task, const std::vector<option_slot>& seen,
                                    const std::vector<std::wstring>& operands)
{
    if (k_tasks[task].inf_refusal != NULL && !operands.empty())
        return filled(k_tasks[task].inf_refusal, to_utf8(operands[0]));
    if (k_tasks[task].inf_refusal == NULL && operands.empty())
        return "no INF given";
    if (operands.size() > 1)
        return "more than one INF given: " + to_utf8(operands[0]) + ", " + to_utf8(operands[1]);
    for (option_slot slot : k_package_needs)
        if (task == TASK_MAKE_PACKAGE && !was_seen(seen, slot))
            return "--make-package needs " + to_utf8(option_name(slot));
    return "";
}

command_line parse_command_line(const std::vector<std::wstring>& args)
{
    command_line cl;
    std::vector<std::wstring> operands;
    std::string error;
    bool help = false, version = false, options_ended = false;
    std::vector<option_slot> seen;

    for (size_t i = 0; i < args.size(); i++) {
        const std::wstring& arg = args[i];
        if (options_ended || arg.size() < 2 || (arg[0] != L'-' && arg != L"/?")) {
            operands.push_back(arg);
            continue;
        }
        if (arg == L"--") {
            options_ended = true;
            continue;
        }
        if (is_help_alias(arg)) {
            help = true;
            continue;
        }
        size_t equals = arg.find(L'=');
        std::wstring name = arg.substr(0, equals);
        bool known = false;
        for (const auto& o : k_options) {
            if (name != o.name)
                continue;
            known = true;
            seen.push_back(o.slot);
            std::string problem;
            if (o.value == NULL && equals != std::wstring::npos) {
                problem = to_utf8(name) + " takes no value";
            } else if (o.value == NULL) {
                help = help || o.slot == OPT_HELP;
                version = version || o.slot == OPT_VERSION;
                set_switch(&cl, o.slot);
            } else if (equals != std::wstring::npos) {
                problem = take_value(&cl, o.slot, arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                problem = take_value(&cl, o.slot, args[++i]);
            } else {
                problem = to_utf8(name) + " needs a value (" + o.value + ")";
            }
            if (error.empty())
                error = problem;
        }
        if (!known && error.empty())
            error = "unknown option " + to_utf8(arg);
    }
    const command_task task = task_of(cl);
    if (error.empty())
        error = refused_option(cl, task, seen);
    if (error.empty() && cl.quiet && cl.verbose)
        error = "--quiet and --verbose cannot be used together";
    if (error.empty())
        error = missing_or_extra(task, seen, operands);
    if (!operands.empty())
        cl.inf = operands[0];

    cl.error = error;
    cl.action = help      ? ACTION_HELP
                : version ? ACTION_VERSION
                : !error.empty() ? ACTION_USAGE_ERROR
                : cl.list ? ACTION_LIST
                          : ACTION_RUN;
    if (cl.action != ACTION_USAGE_ERROR)
        cl.error.clear();
    return cl;
}

std::string check_answers(const command_line& cl)
{
    const struct {
        const char* name;
        const std::string* value;
    } answers[] = {{"device id", &cl.device_id}, {"hardware id", &cl.hardware_id}, {"user SID", &cl.user_sid}};
    // Sizes are bytes of UTF-8, not characters, so an id with non-ASCII letters reaches the limit
    // sooner. With "auto" the SID is still empty here and passes.
    for (const auto& a : answers)
        if (a.value->size() > TAVRIN_REPLY_TEXT_MAX)
            return std::string("the ") + a.name + " is longer than " + std::to_string(TAVRIN_REPLY_TEXT_MAX) +
                   " bytes (" + std::to_string(a.value->size()) + ")";
    return "";
}

/* The device name a file name stands for on Windows ("NUL" for "nul.inf",
 * "COM1" for "com1 .txt"), or "" for a name of a file. The name is the
 * part before the first dot, spaces at its end not counting. */
static std::wstring device_name_of(const std::wstring& path)
{
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    static const wchar_t* const numbered[] = {L"COM", L"LPT"};
    // The colon counts as a separator too, so "C:nul.inf" yields "nul".
    const size_t slash = path.find_last_of(L"\\/:");
    std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    const size_t dot = name.find(L'.');
    if (dot != std::wstring::npos)
        name.resize(dot);
    while (!name.empty() && name.back() == L' ')
        name.pop_back();
    // Upper case, because the comparisons below are exact and the names are reserved in any case.
    for (wchar_t& c : name)
        c = (wchar_t)towupper(c);
    for (const wchar_t* d : devices)
        if (name == d)
            return name;
    /* COM0 to COM9, LPT0 to LPT9, and COM and LPT with a superscript 1, 2 or 3 */
    for (const wchar_t* n : numbered)
        if (name.size() == 4 && name.compare(0, 3, n) == 0 &&
            ((name[3] >= L'0' && name[3] <= L'9') || name[3] == 0xB9 || name[3] == 0xB2 || name[3] == 0xB3))
            return name;
    return L"";
}

static bool ends_with_inf(const std::wstring& path)
{
    static const wchar_t suffix[] = L".inf";
    const size_t n = 4;
    // A path of four characters or fewer has no name before the suffix, so ".inf" alone is
    // refused; this also keeps the index below from going under zero.
    if (path.size() <= n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (towlower(path[path.size() - n + i]) != suffix[i])
            return false;
    return true;
}

std::string check_inf_file(const std::wstring& path)
{
    const std::string shown = to_utf8(path);
    if (!ends_with_inf(path))
        return shown + " is not an INF file (the name must end in .inf)";
    const std::wstring device = device_name_of(path);
    if (!device.empty())
        return shown + " is not an INF file: Windows reserves the name " + to_utf8(device) +
               " for a device, whatever its extension (rename the INF)";
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        return "cannot open " + shown + ": " + windows_error_text(err, shown);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return shown + " is a folder, not an INF file";
    return "";
}

} // namespace tavrin
