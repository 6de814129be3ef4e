/*
 * What a package check is asked: the hardware id to look for and the
 * Windows version the package must serve.
 */
#ifndef TAVRIN_PACKAGE_CHECK_OPTIONS_H
#define TAVRIN_PACKAGE_CHECK_OPTIONS_H

#include <string>

namespace tavrin {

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

} // namespace tavrin

#endif
