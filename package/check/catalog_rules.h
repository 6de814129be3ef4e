/*
 * The catalog's part of the check: the catalog's verdicts placed on the
 * INF's lines (catalog_rules.cpp).
 */
#ifndef TAVRIN_PACKAGE_CATALOG_RULES_H
#define TAVRIN_PACKAGE_CATALOG_RULES_H

#include "check_context.h"

#include <string>
#include <vector>

namespace tavrin {

/* The catalog (its file name beside the INF; "" for none to check) against
 * the files that are present among files. */
void check_catalog_files(const check_context& c, const std::wstring& catalog, const std::vector<package_file>& files);

} // namespace tavrin

#endif
