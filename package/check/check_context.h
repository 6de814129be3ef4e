/*
 * What the parts of the package check share: the INF being checked, the
 * options, and the one way a finding is made (its severity comes from the
 * rule table, never from the caller). Each part is a file of its own with
 * its header: [Version] (version_check), the models and the Windows
 * versions they serve (models_check), the files the install copies
 * (copied_files_check), the catalog against those files (catalog_rules).
 */
#ifndef TAVRIN_PACKAGE_CHECK_CONTEXT_H
#define TAVRIN_PACKAGE_CHECK_CONTEXT_H

#include "check_options.h"
#include "findings.h"
#include "inf_file.h"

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

/* A finding made before there is an INF to place it in (line as given). */
void add_finding(std::vector<package_finding>* findings, const char* rule, const std::wstring& section,
                 const std::wstring& key, unsigned line, const std::string& text);

} // namespace tavrin

#endif
