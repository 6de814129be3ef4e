/* docs/package-check.md against the check's rule table: every rule, and
 * only those, has a row with its id and severity, in the table's order. */
#include "package/check/package_check.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

std::string docs_path()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of('\\') + 1) + "docs\\package-check.md";
}

TEST(PackageRulesDocs, TableMatchesTheRules)
{
    std::ifstream in(docs_path());
    ASSERT_TRUE(in.good()) << docs_path();
    std::vector<std::string> documented;
    std::string line;
    while (std::getline(in, line)) {
        /* | `id` | severity | ... */
        if (line.compare(0, 3, "| `") != 0)
            continue;
        size_t id_end = line.find('`', 3);
        size_t sev_begin = line.find("| ", id_end) + 2;
        size_t sev_end = line.find(' ', sev_begin);
        documented.push_back(line.substr(3, id_end - 3) + " " + line.substr(sev_begin, sev_end - sev_begin));
    }
    std::vector<std::string> rules;
    for (size_t i = 0; i < k_package_rule_count; i++) {
        const package_rule& r = k_package_rules[i];
        rules.push_back(std::string(r.id) + " " + severity_name(r.severity));
    }
    EXPECT_EQ(rules, documented);
}

} // namespace
