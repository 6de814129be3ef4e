/*
 * Options are data: one table gives each its name, its slot and its help
 * line, so the parser and --help cannot drift apart. A value-taking option
 * takes the next argument whatever it looks like ("--hardware-id --help"
 * installs for the id "--help"), as getopt does.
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

static const wchar_t* package_option_name(option_slot slot)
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
        std::string problem = whole_text(package_option_name(slot), value);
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

/* "" when the options go with --make-catalog (or its absence), else the
 * usage error: a catalog is made, nothing is installed or checked alone. */
static std::string check_make_catalog(const command_line& cl)
{
    if (!cl.make_catalog)
        return cl.sha1 ? "--sha1 is for --make-catalog" : "";
    const struct {
        bool given;
        const char* name;
    } install_options[] = {
        {!cl.hardware_id.empty(), "--hardware-id"}, {!cl.device_id.empty(), "--device-id"},
        {!cl.user_sid.empty() || cl.user_sid_auto, "--user-sid"}, {!cl.installer.empty(), "--installer"},
        {cl.check_only, "--check"}, {cl.no_check, "--no-check"}, {cl.show_setup_log, "--show-setup-log"},
        {cl.trust_signer, "--trust-signer"},
    };
    for (const auto& o : install_options)
        if (o.given)
            return std::string("--make-catalog installs nothing: ") + o.name + " is for an installation";
    return "";
}

/* The options only an installation uses, which a removal refuses. */
static const option_slot k_install_only[] = {OPT_HARDWARE_ID, OPT_DEVICE_ID,          OPT_USER_SID,
                                             OPT_CHECK,       OPT_NO_CHECK,           OPT_WARNINGS_AS_ERRORS,
                                             OPT_TARGET_WINDOWS, OPT_TRUST_SIGNER};

static const wchar_t* option_name(option_slot slot)
{
    for (const auto& o : k_options)
        if (o.slot == slot)
            return o.name;
    return L"";
}

/* The options that only --make-package takes, and those it needs. */
static const wchar_t* const k_package_only[] = {L"--vid", L"--pid", L"--mi", L"--device-name", L"--vendor",
                                                L"--interface-guid", L"--driver-version", L"--replace"};
static const wchar_t* const k_package_needs[] = {L"--vid", L"--pid", L"--device-name", L"--vendor"};
/* Those of an install that mean nothing to --make-package. */
static const wchar_t* const k_package_refuses[] = {L"--hardware-id", L"--device-id", L"--user-sid", L"--installer",
                                                   L"--time-limit", L"--show-setup-log", L"--check", L"--no-check",
                                                   L"--warnings-as-errors", L"--target-windows", L"--verbose",
                                                   L"--trust-signer"};

static bool was_given(const std::vector<std::wstring>& given, const wchar_t* name)
{
    for (const std::wstring& g : given)
        if (g == name)
            return true;
    return false;
}

/* "" when the options and operands fit the action they ask for, else the
 * usage error: --make-package takes no INF, needs the device's fields and
 * none of an install's; its fields come with it only. */
static std::string package_options_problem(const command_line& cl, const std::vector<std::wstring>& operands,
                                           const std::vector<std::wstring>& given)
{
    if (!cl.make_package) {
        for (const wchar_t* name : k_package_only)
            if (was_given(given, name))
                return to_utf8(name) + " is an option of --make-package";
        return "";
    }
    if (cl.make_catalog || cl.list || cl.remove)
        return std::string(cl.list ? "--list" : cl.remove ? "--remove" : "--make-catalog") +
               " and --make-package cannot be used together";
    if (!operands.empty())
        return "--make-package takes no INF (" + to_utf8(operands[0]) + "): it makes one in its folder";
    for (const wchar_t* name : k_package_refuses)
        if (was_given(given, name))
            return to_utf8(name) + " cannot be used with --make-package";
    for (const wchar_t* name : k_package_needs)
        if (!was_given(given, name))
            return "--make-package needs " + to_utf8(name);
    return "";
}

command_line parse_command_line(const std::vector<std::wstring>& args)
{
    command_line cl;
    std::vector<std::wstring> operands;
    std::string error;
    std::vector<std::wstring> given; /* the options given, in order */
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
        if (known && error.empty())
            given.push_back(name);
    }
    if (error.empty())
        error = package_options_problem(cl, operands, given);

    if (error.empty() && cl.quiet && cl.verbose)
        error = "--quiet and --verbose cannot be used together";
    if (error.empty() && cl.check_only && cl.no_check)
        error = "--check and --no-check cannot be used together";
    if (error.empty() && cl.all && !cl.list)
        error = "--all goes with --list";
    if (error.empty() && cl.list &&
        (!cl.hardware_id.empty() || !cl.device_id.empty() || !cl.user_sid.empty() || cl.user_sid_auto ||
         !cl.installer.empty() || cl.check_only || cl.no_check || cl.warnings_as_errors ||
         !cl.target_windows.empty() || cl.show_setup_log || cl.remove || cl.keep_devices || cl.trust_signer ||
         cl.make_catalog || cl.sha1))
        error = "--list goes only with --all and --json";
    if (error.empty() && cl.list && !operands.empty())
        error = "--list takes no INF: " + to_utf8(operands[0]);
    for (option_slot slot : k_install_only)
        if (error.empty() && cl.remove && std::find(seen.begin(), seen.end(), slot) != seen.end())
            error = to_utf8(option_name(slot)) + " cannot be used with --remove";
    if (error.empty() && cl.trust_signer && cl.check_only)
        error = "--trust-signer cannot be used with --check: a check trusts nothing";
    if (error.empty() && cl.keep_devices && !cl.remove)
        error = "--keep-devices goes with --remove only";
    if (error.empty() && cl.remove && !operands.empty())
        error = "--remove takes no INF: " + to_utf8(operands[0]);
    if (error.empty())
        error = check_signer_arguments(cl.signer);
    /* Signing is for what the command makes; an installation signs nothing. */
    if (error.empty() && signer_options_given(cl.signer) && !cl.make_catalog && !cl.make_package)
        error = "--signer, --password-env and --password-stdin are for --make-package and --make-catalog";
    if (error.empty())
        error = check_make_catalog(cl);
    if (error.empty() && operands.empty() && !cl.list && !cl.remove && !cl.make_package)
        error = "no INF given";
    if (error.empty() && operands.size() > 1)
        error = "more than one INF given: " + to_utf8(operands[0]) + ", " + to_utf8(operands[1]);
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
    const size_t slash = path.find_last_of(L"\\/:");
    std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    const size_t dot = name.find(L'.');
    if (dot != std::wstring::npos)
        name.resize(dot);
    while (!name.empty() && name.back() == L' ')
        name.pop_back();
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
