/*
 * The package check a parent makes before it starts the installer, with
 * SetupAPI reading the INF as Windows will. Each finding names the rule it
 * comes from (a stable id, documented with its severity and its mend in
 * docs/package-check.md), the place in the INF it is about, and a line for
 * people. Errors are what would make the installer or Windows fail (or
 * fail with a misleading message): they stop a run. Warnings are what
 * Windows may still take, or refuse with its own reason. Information says
 * what the package is, and is never a fault.
 */
#ifndef TAVRIN_PARENT_PACKAGE_CHECK_H
#define TAVRIN_PARENT_PACKAGE_CHECK_H

#include <stddef.h>

#include <string>
#include <vector>

namespace tavrin {

enum finding_severity {
    FINDING_INFO = 0,
    FINDING_WARNING = 1,
    FINDING_ERROR = 2,
};

/* One rule of the check: its id and how bad a breach of it is. */
struct package_rule {
    const char* id;             /* "catalog-absent": lower case, words joined by '-', never reused */
    finding_severity severity;
};

/* Every rule the check has, in the documentation's order. */
extern const package_rule k_package_rules[];
extern const size_t k_package_rule_count;

/* The rule with id, or NULL. */
const package_rule* find_package_rule(const std::string& id);

struct package_finding {
    std::string rule;     /* the rule's id */
    finding_severity severity = FINDING_WARNING;
    std::string section;  /* the INF section it is about ("Version"); "" for the package as a whole */
    std::string key;      /* the key, file or line's name in that section ("CatalogFile"); "" for none */
    unsigned line = 0;    /* the INF's line it is about, from 1; 0 when there is no one line */
    std::string text;     /* one line for people, UTF-8 */
};

/* A Windows version as decorations and --target-windows give it. */
struct windows_version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
};

/* "10.0.19045", "10.0" or "6.3.9600" (decimal parts, build optional); false
 * for anything else. */
bool parse_windows_version(const std::string& text, windows_version* version);

/* "10.0.19045". */
std::string windows_version_text(const windows_version& version);

/* The version of the Windows this process runs on; false under Wine,
 * whose version says nothing about the Windows a package will meet. */
bool running_windows_version(windows_version* version);

struct check_options {
    std::string hardware_id;  /* "" for none */
    bool has_target = false;  /* true: target must be served by a models section */
    windows_version target;
};

/* The options a check takes by default for hardware_id: the running
 * Windows as the target, none under Wine. */
check_options default_check_options(const std::string& hardware_id);

/* The options for hardware_id and a target given as text: "" for the
 * default, "none" for no target, else a version parse_windows_version
 * takes. False for any other text. */
bool make_check_options(const std::string& hardware_id, const std::string& target_windows, check_options* options);

/* A file of the package that the amd64 install copies from the package
 * folder (the INF itself included). */
struct package_file {
    std::string name;   /* as [SourceDisksFiles] names it ("usbsamp.sys"); the INF's own file name */
    std::wstring path;  /* full path where Windows looks for it in the package folder */
    bool present = false;
};

/* Checks the INF at inf_path (a full or relative path). Returns the
 * findings, none for a sound package. When files is not NULL it receives
 * the files that the amd64 install copies from the package, the INF
 * first, as the check found them (present or not). */
std::vector<package_finding> check_package(const std::wstring& inf_path, const check_options& options,
                                           std::vector<package_file>* files = nullptr);

/* The same with the default options for hardware_id. */
std::vector<package_finding> check_package(const std::wstring& inf_path, const std::string& hardware_id);

/* "error", "warning" or "info". */
const char* severity_name(finding_severity severity);

} // namespace tavrin

#endif
