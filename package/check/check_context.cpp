/*
 * How a finding is made: its severity from the rule table, never from the
 * caller, and its line in the INF's text.
 */
#include "check_context.h"

#include "base/text.h"

namespace tavrin {

void add_finding(std::vector<package_finding>* findings, const char* rule, const std::wstring& section,
                        const std::wstring& key, unsigned line, const std::string& text)
{
    const package_rule* r = find_package_rule(rule);
    package_finding f;
    f.rule = rule;
    f.severity = r != NULL ? r->severity : FINDING_ERROR;
    f.section = utf8(section);
    f.key = utf8(key);
    f.line = line;
    f.text = text;
    findings->push_back(f);
}

void report(const check_context& c, const char* rule, const std::wstring& section, const std::wstring& key,
            const std::string& text)
{
    unsigned line = 0;
    if (!section.empty())
        line = c.inf->line_of(section, key);
    if (!section.empty() && line == 0)
        line = c.inf->line_holding(section, key);
    add_finding(c.findings, rule, section, key, line, text);
}

void report_line(const check_context& c, const char* rule, const std::wstring& section, unsigned line,
                 const std::string& text)
{
    add_finding(c.findings, rule, section, L"", line, text);
}

} // namespace tavrin
