/*
 * What the parts of the package check share: the INF being checked, the
 * options, and the one way a finding is made (its severity comes from the
 * rule table, never from the caller). Each part is a file of its own:
 * [Version] (version_check.cpp), the models and the Windows versions they
 * serve (models_check.cpp), the files the install copies
 * (copied_files_check.cpp), the catalog against those files
 * (catalog_rules.cpp).
 */
#ifndef TAVRIN_PARENT_PACKAGE_RULES_H
#define TAVRIN_PARENT_PACKAGE_RULES_H

#include "inf_file.h"
#include "package_check.h"

#include <string>
#include <vector>

namespace tavrin {

struct check_context {
    const inf_file* inf;
    std::wstring path;   /* the INF's full path */
    std::wstring folder; /* the package folder, with its trailing backslash */
    const check_options* options;
    std::vector<package_finding>* findings;
};

/* Adds a finding of rule about key in section ("" for none), on the key's
 * line in the INF's text (or the first line that holds it as a field). */
void report(const check_context& c, const char* rule, const std::wstring& section, const std::wstring& key,
            const std::string& text);

/* The same about a line of the text given by its number. */
void report_line(const check_context& c, const char* rule, const std::wstring& section, unsigned line,
                 const std::string& text);

/* An install section that the amd64 install runs, as Windows picks its
 * decoration, and the models section that named it. */
struct install_use {
    std::wstring section; /* "usbsamp.Dev.NT" */
    std::wstring named_in; /* "IntelOSR.NTamd64.10.0...16299"; "" for a DefaultInstall */
};

/* [Version]: signature, provider, class, DriverVer, PnpLockdown, catalog.
 * Returns the catalog's file name as the INF gives it, "" for none. */
std::wstring check_version_section(const check_context& c);

/* True when the text holds no $TOKEN$ that stamping should have replaced;
 * else one finding on the first such line. */
bool check_stamped(const check_context& c);

/* The models (or, for a primitive INF, the DefaultInstall sections) for
 * amd64, the Windows versions they serve, and the hardware id. Returns
 * the install sections the amd64 install runs. */
std::vector<install_use> check_models(const check_context& c);

/* Every file those install sections copy: listed, on a defined disk, and
 * present in the package folder. Appends them to files. */
void check_copied_files(const check_context& c, const std::vector<install_use>& installs, std::vector<package_file>* files);

/* The catalog (its file name beside the INF; "" for none to check) against
 * the files that are present among files (catalog_rules.cpp). */
void check_catalog_files(const check_context& c, const std::wstring& catalog, const std::vector<package_file>& files);

} // namespace tavrin

#endif
