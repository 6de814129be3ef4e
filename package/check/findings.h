/*
 * What the package check gives back: its rules (each with the severity a
 * breach of it has), the findings made under them, and the package's files.
 */
#ifndef TAVRIN_PACKAGE_FINDINGS_H
#define TAVRIN_PACKAGE_FINDINGS_H

#include <stddef.h>

#include <string>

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

/* A file of the package that the amd64 install copies from the package
 * folder (the INF itself included). */
struct package_file {
    std::string name;   /* as [SourceDisksFiles] names it ("usbsamp.sys"); the INF's own file name */
    std::wstring path;  /* full path where Windows looks for it in the package folder */
    bool present = false;
    std::string listed_in; /* the [SourceDisksFiles] section that lists it ("SourceDisksFiles.amd64"); "" for the INF */
    unsigned line = 0;     /* its line there, from 1 */
};

/* "error", "warning" or "info". */
const char* severity_name(finding_severity severity);

} // namespace tavrin

#endif
