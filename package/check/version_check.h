/*
 * The check of [Version] and of stamping (version_check.cpp).
 */
#ifndef TAVRIN_PACKAGE_VERSION_CHECK_H
#define TAVRIN_PACKAGE_VERSION_CHECK_H

#include "check_context.h"

#include <string>
#include <vector>

namespace tavrin {

/* [Version]: signature, provider, class, DriverVer, PnpLockdown, catalog.
 * Returns the catalog's file name as the INF gives it, "" for none. */
std::wstring check_version_section(const check_context& c);

/* The catalog's name as the INF gives it for amd64 (CatalogFile.NTamd64,
 * else .NT, else plain), and the key that gave it; "" for none. */
std::wstring amd64_catalog_name(const check_context& c, std::wstring* key);

/* True when the text holds no $TOKEN$ that stamping should have replaced;
 * else one finding on the first such line. */
bool check_stamped(const check_context& c);

} // namespace tavrin

#endif
