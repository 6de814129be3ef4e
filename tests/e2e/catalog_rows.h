/*
 * What the catalog's tests (catalog_check_test.cpp) have rows for, so that
 * the package check's every-rule test counts them.
 */
#ifndef TAVRIN_TEST_CATALOG_ROWS_H
#define TAVRIN_TEST_CATALOG_ROWS_H

#include <set>
#include <string>

/* The rule ids that some row of the catalog tests brings up. */
std::set<std::string> catalog_rules_with_rows();

#endif
