/*
 * The installer's record of the driver packages it put into the driver
 * store, so that a removal takes only what this project installed: one
 * key per package under "Software\Tavrin\tavrin-installer\Packages" in
 * HKLM (beside the restore-point record), named by the published INF name
 * ("oem3.inf"; under Wine the INF's own name), with the original INF name,
 * the hardware id it was installed for ("" when it was only staged) and,
 * once the installer trusts a package's signer, that certificate's SHA-1
 * thumbprint, which the removal takes out of the machine's stores again.
 * Texts are UTF-8 here and UTF-16 in the registry.
 */
#ifndef TAVRIN_SYSTEM_PACKAGE_RECORD_H
#define TAVRIN_SYSTEM_PACKAGE_RECORD_H

#include <stddef.h>

/* Longest text of a record's field, in bytes with the terminator. */
const size_t RECORD_TEXT_SIZE = 512;
/* At most this many records are matched by one name. */
const int RECORDS_MATCHED_MAX = 16;

struct package_record {
    char published[RECORD_TEXT_SIZE];   /* "oem3.inf": the key's name */
    char original[RECORD_TEXT_SIZE];    /* "tavrin_sample.inf" */
    char hardware_id[RECORD_TEXT_SIZE]; /* "" when the INF was only staged */
    char thumbprint[RECORD_TEXT_SIZE];  /* the trusted signer's, hex; "" for none */
};

/* The value names, for the code that trusts a signer and for tests. */
extern const wchar_t* const PACKAGES_KEY_PATH;
extern const wchar_t* const RECORD_ORIGINAL_VALUE;
extern const wchar_t* const RECORD_HARDWARE_ID_VALUE;
extern const wchar_t* const RECORD_THUMBPRINT_VALUE;

/* The file part of a path ("C:\Windows\INF\oem3.inf" gives "oem3.inf"). */
const char* file_part(const char* path);

/* Records a package: published is the published INF's path or name,
 * original the INF's own file name, hardware_id NULL when staged without
 * one. A record of the same published name is replaced, except for its
 * thumbprint. Returns 0 or the registry's error; logs nothing. */
long record_package(const char* published, const char* original, const char* hardware_id);

/* Records the signer this project trusted for the package recorded under
 * published (a path or name): its thumbprint, for the removal. Returns 0
 * or the registry's error; logs nothing. */
long record_signer(const char* published, const char* thumbprint);

/* The records whose published name, original INF name or hardware id is
 * name (compared without regard to case), at most max of them, into
 * found. Returns their count (0 for none, also when there is no record
 * at all), or -1 with *error set when the records cannot be read. */
int find_package_records(const char* name, package_record* found, int max, long* error);

/* Removes the record of the published name. Returns 0 or the registry's
 * error. */
long delete_package_record(const char* published);

#endif
