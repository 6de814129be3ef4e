/*
 * The package check as a whole: the rule table (each rule's id and
 * severity, one place for both), the INF opened, and its parts run in
 * order: stamping, [Version], the models, the files the install copies,
 * the catalog against those files.
 * A part that cannot be judged (an INF that does not open, an INF never
 * stamped) ends the check, so that its consequences are not reported as
 * faults of their own.
 */
#include "package_check.h"

#include "check_context.h"
#include "base/text.h"

#include <windows.h>
#include <stdio.h>

namespace tavrin {

/* The documented table (docs/package-check.md) in the same order. Ids are
 * never renamed or reused: parents and CI scripts match on them. */
const package_rule k_package_rules[] = {
    {"inf-path", FINDING_ERROR},
    {"inf-unreadable", FINDING_ERROR},
    {"inf-unstamped", FINDING_ERROR},
    {"signature-not-nt", FINDING_WARNING},
    {"provider-missing", FINDING_WARNING},
    {"class-missing", FINDING_WARNING},
    {"class-guid-malformed", FINDING_ERROR},
    {"class-mismatch", FINDING_WARNING},
    {"driverver-missing", FINDING_ERROR},
    {"driverver-malformed", FINDING_ERROR},
    {"pnplockdown-missing", FINDING_WARNING},
    {"catalog-unnamed", FINDING_WARNING},
    {"catalog-path", FINDING_ERROR},
    {"catalog-absent", FINDING_ERROR},
    {"models-none", FINDING_WARNING},
    {"models-undecorated", FINDING_ERROR},
    {"models-decoration-malformed", FINDING_ERROR},
    {"models-line-no-install", FINDING_WARNING},
    {"models-line-no-hardware-id", FINDING_WARNING},
    {"install-section-missing", FINDING_WARNING},
    {"hardware-id-unlisted", FINDING_WARNING},
    {"windows-served", FINDING_INFO},
    {"windows-unserved", FINDING_ERROR},
    {"copyfiles-section-missing", FINDING_ERROR},
    {"file-unlisted", FINDING_ERROR},
    {"file-from-layout", FINDING_WARNING},
    {"file-disk-undefined", FINDING_ERROR},
    {"file-absent", FINDING_ERROR},
    {"catalog-unreadable", FINDING_ERROR},
    {"catalog-not-catalog", FINDING_ERROR},
    {"catalog-unsigned", FINDING_ERROR},
    {"catalog-body-changed", FINDING_ERROR},
    {"catalog-bad-signature", FINDING_ERROR},
    {"catalog-hash-missing", FINDING_ERROR},
    {"catalog-file-unreadable", FINDING_ERROR},
    {"catalog-signer", FINDING_INFO},
    {"catalog-windows-trust", FINDING_INFO},
};

const size_t k_package_rule_count = sizeof k_package_rules / sizeof k_package_rules[0];

const package_rule* find_package_rule(const std::string& id)
{
    for (const package_rule& r : k_package_rules)
        if (id == r.id)
            return &r;
    return NULL;
}

const char* severity_name(finding_severity severity)
{
    return severity == FINDING_ERROR ? "error" : severity == FINDING_WARNING ? "warning" : "info";
}

static void add_finding(std::vector<package_finding>* findings, const char* rule, const std::wstring& section,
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

bool parse_windows_version(const std::string& text, windows_version* version)
{
    unsigned parts[3] = {0, 0, 0};
    int count = 0;
    size_t at = 0;
    while (count < 3) {
        size_t end = text.find('.', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts[count++] = (unsigned)strtoul(part.c_str(), NULL, 10);
        if (end == std::string::npos)
            break;
        at = end + 1;
        if (count == 3)
            return false;
    }
    if (count < 2)
        return false;
    version->major = parts[0];
    version->minor = parts[1];
    version->build = parts[2];
    return true;
}

std::string windows_version_text(const windows_version& version)
{
    char text[40];
    (void)snprintf(text, sizeof text, "%u.%u.%u", version.major, version.minor, version.build);
    return text;
}

bool running_windows_version(windows_version* version)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == NULL || GetProcAddress(ntdll, "wine_get_version") != NULL)
        return false;
    /* RtlGetVersion tells the truth where GetVersionEx gives what the
     * program's manifest claims to know. */
    typedef LONG(WINAPI * get_version)(OSVERSIONINFOW*);
    get_version rtl_get_version = (get_version)(void*)GetProcAddress(ntdll, "RtlGetVersion");
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (rtl_get_version == NULL || rtl_get_version(&info) != 0)
        return false;
    version->major = info.dwMajorVersion;
    version->minor = info.dwMinorVersion;
    version->build = info.dwBuildNumber;
    return true;
}

check_options default_check_options(const std::string& hardware_id)
{
    check_options o;
    o.hardware_id = hardware_id;
    o.has_target = running_windows_version(&o.target);
    return o;
}

bool make_check_options(const std::string& hardware_id, const std::string& target_windows, check_options* options)
{
    if (target_windows.empty()) {
        *options = default_check_options(hardware_id);
        return true;
    }
    *options = check_options();
    options->hardware_id = hardware_id;
    if (target_windows == "none")
        return true;
    options->has_target = parse_windows_version(target_windows, &options->target);
    return options->has_target;
}

std::vector<package_finding> check_package(const std::wstring& inf_path, const check_options& options,
                                           std::vector<package_file>* files)
{
    std::vector<package_finding> findings;
    std::vector<package_file> found;
    DWORD n = GetFullPathNameW(inf_path.c_str(), 0, NULL, NULL);
    std::wstring path(n, L'\0');
    DWORD got = n > 0 ? GetFullPathNameW(inf_path.c_str(), n, path.data(), NULL) : 0;
    if (got == 0 || got >= n) {
        add_finding(&findings, "inf-path", L"", L"", 0,
                    "the INF path " + utf8(inf_path) + " cannot be made a full path");
        return findings;
    }
    path.resize(got);
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring folder = path.substr(0, slash + 1);

    inf_file inf;
    DWORD err = 0;
    UINT error_line = 0;
    if (!inf.open(path, &err, &error_line)) {
        char code[16];
        (void)snprintf(code, sizeof code, "0x%lX", (unsigned long)err);
        std::string why = "the INF " + utf8(path) + " does not open as a Windows NT INF (error " + code;
        if (error_line != 0)
            why += ", line " + std::to_string(error_line);
        add_finding(&findings, "inf-unreadable", L"", L"", error_line, why + ")");
        return findings;
    }

    check_context c{&inf, path, folder, &options, &findings};
    if (!check_stamped(c))
        return findings;
    const std::wstring catalog = check_version_section(c);
    const std::vector<install_use> installs = check_models(c);
    package_file self;
    self.name = utf8(path.substr(slash + 1));
    self.path = path;
    self.present = true;
    found.push_back(self);
    check_copied_files(c, installs, &found);
    check_catalog_files(c, catalog, found);
    if (files != nullptr)
        *files = found;
    return findings;
}

std::vector<package_finding> check_package(const std::wstring& inf_path, const std::string& hardware_id)
{
    return check_package(inf_path, default_check_options(hardware_id));
}

} // namespace tavrin
