/*
 * A package's catalog written (catalog_writer.cpp): PKCS #7 signed data
 * whose content is a certificate trust list of the package's files, in the
 * layout catalog_reader.cpp reads and Windows' catalog functions take:
 *
 * - catalog attributes (the CTL's extensions, name-value pairs): OS, the
 *   Windows versions and architecture the catalog is for ("10X64"), and
 *   HWID1..n, the hardware ids the package's amd64 models list, lower case;
 * - one member per distinct file hash: its tag is the hash in upper-case
 *   hexadecimal (UTF-16), its attributes the file's name (File), the
 *   versions it serves (OSAttr), the subject type (the PE or flat SIP) and
 *   SPC_INDIRECT_DATA with the hash: the Authenticode PE image hash for a
 *   PE file, the hash of all its bytes otherwise;
 * - SHA-256 members (CatalogVersion 2; OS "10X64") by default, SHA-1
 *   members (CatalogVersion 1; OS from Windows 7 on) for packages that
 *   Windows 7 must take too, which reads only version 1; the signature's
 *   digest is the members' algorithm.
 *
 * The signed data and its signed attributes (content type, message digest
 * of the CTL's content, the Authenticode statement type and opus info) are
 * encoded here; only their digest goes to the signer. crypt32's own
 * signing is not used: under Wine it digests the CTL with its tag and
 * length, which neither Windows nor osslsigncode accepts.
 */
#ifndef TAVRIN_PACKAGE_CATALOG_WRITER_H
#define TAVRIN_PACKAGE_CATALOG_WRITER_H

#include "catalog_verdicts.h" // catalog_file
#include "file_hash.h"
#include "package/sign/signer.h"

#include <string>
#include <vector>

namespace tavrin {

struct catalog_request {
    std::wstring catalog_path;             /* where the catalog is written; a file there is replaced */
    std::vector<catalog_file> files;       /* the members' files: the INF first, then what the install copies */
    std::vector<std::string> hardware_ids; /* HWID1..n in this order (lower-cased when written); UTF-8 */
    hash_algorithm algorithm = hash_algorithm::sha256; /* sha256 or sha1 only */
};

/* The signed catalog of request's files, as bytes, into *bytes. Returns ""
 * or, when it cannot be made, a lower-case phrase saying why ("cannot read
 * x64\usbsamp.sys: ...", "the signer failed: ..."). Nothing is written. */
std::string encode_catalog(const catalog_request& request, const signer& signer, std::string* bytes);

/* The same, written to request.catalog_path (through a file beside it,
 * renamed over it, so that a failure leaves no half catalog). Returns ""
 * or why not. */
std::string write_catalog(const catalog_request& request, const signer& signer);

} // namespace tavrin

#endif
