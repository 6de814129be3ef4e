/*
 * The catalog checked against the package's files: the catalog must be a
 * signed catalog whose signature's message digest matches its content and
 * whose signature verifies with its signer's certificate, and every file
 * the install uses (the INF too) must have its hash among the catalog's
 * members, as Windows will look it up: the PE image hash for a PE file,
 * the hash of all its bytes otherwise, in each algorithm the members use.
 * The verdicts are this check's own; on Windows, WinVerifyTrust adds its
 * verdict on the signer's trust as information marked as Windows' own.
 */
#ifndef TAVRIN_PACKAGE_CATALOG_VERDICTS_H
#define TAVRIN_PACKAGE_CATALOG_VERDICTS_H

#include <string>
#include <vector>

namespace tavrin {

/* A file the install uses: its name in the package and where it lies. */
struct catalog_file {
    std::string name;  /* "usbsamp.sys", "x64\usbsamp.sys"; UTF-8 */
    std::wstring path; /* its full path */
};

struct catalog_finding {
    const char* rule;  /* the rule's id ("catalog-hash-missing") */
    std::string file;  /* the file it is about ("" for the catalog itself) */
    std::string text;  /* one line for people, UTF-8 */
};

/* Checks the catalog at catalog_path (named catalog_name in the INF)
 * against files. A file that is not there is not reported here (the INF's
 * own check says so). Returns the findings: the catalog's own first, then
 * the files' in the order given. */
std::vector<catalog_finding> check_catalog(const std::wstring& catalog_path, const std::string& catalog_name,
                                           const std::vector<catalog_file>& files);

} // namespace tavrin

#endif
