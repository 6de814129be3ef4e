/*
 * Signed catalogs made in the test's own process, for tests whose packages
 * change from row to row (the INF rules' rows): a catalog of the files'
 * SHA-256 member hashes, signed with a throwaway self-signed certificate
 * whose key lives in a key container of the process's own while it runs.
 * The catalog tests proper sign with osslsigncode instead
 * (tests/catalog/make_rows.sh), so that the check is not proven only with
 * catalogs of this making.
 */
#ifndef TAVRIN_TEST_CATALOG_H
#define TAVRIN_TEST_CATALOG_H

#include <string>
#include <vector>

namespace tavrin {

/* Writes a signed catalog to path listing files (full paths; their member
 * hashes as the package check makes them). False, with *error saying why,
 * when it cannot. */
bool write_test_catalog(const std::wstring& path, const std::vector<std::wstring>& files, std::string* error);

} // namespace tavrin

#endif
