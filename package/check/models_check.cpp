/*
 * The package check's look at what the INF installs on amd64, read as
 * 64-bit Windows reads it. [Manufacturer] names each models section with
 * its TargetOS decorations, NT[arch][.major[.minor[.producttype
 * [.suitemask[.build]]]]]; a section applies to amd64 when its decoration
 * names amd64 (or no architecture), and to the Windows versions from the
 * decoration's on. An undecorated models section is one that x64 Windows
 * never takes. An INF without [Manufacturer] is a primitive one, installed
 * through its DefaultInstall section. From the sections found: the Windows
 * versions served, the hardware id, and the install sections run.
 */
#include "models_check.h"

#include "base/text.h"

namespace tavrin {

enum platform { PLATFORM_AMD64, PLATFORM_ANY, PLATFORM_OTHER, PLATFORM_MALFORMED };

struct decoration {
    platform platform = PLATFORM_MALFORMED;
    windows_version from; /* the lowest version it applies to */
    std::string why;      /* for PLATFORM_MALFORMED */
};

static std::vector<std::wstring> split_dots(const std::wstring& text)
{
    std::vector<std::wstring> parts;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(L'.', at);
        parts.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
        if (end == std::wstring::npos)
            return parts;
        at = end + 1;
    }
}

/* Empty, or a number: decimal, or hexadecimal with 0x when hex is allowed. */
static bool optional_number(const std::wstring& part, bool hex, unsigned long* value)
{
    *value = 0;
    if (part.empty())
        return true;
    std::wstring digits = part;
    int base = 10;
    if (hex && digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty() || digits.size() > 9)
        return false;
    for (wchar_t c : digits)
        if (base == 10 ? !iswdigit(c) : !iswxdigit(c))
            return false;
    *value = wcstoul(digits.c_str(), NULL, base);
    return true;
}

static const unsigned long FIRST_BUILD_READ = 14310;

static decoration parse_decoration(const std::wstring& text)
{
    decoration d;
    const std::vector<std::wstring> parts = split_dots(text);
    const std::wstring head = lower(parts[0]);
    if (head.compare(0, 2, L"nt") != 0) {
        d.why = "it does not begin with NT";
        return d;
    }
    const std::wstring arch = head.substr(2);
    static const wchar_t* const k_others[] = {L"x86", L"ia64", L"arm", L"arm64"};
    if (arch == L"amd64") {
        d.platform = PLATFORM_AMD64;
    } else if (arch.empty()) {
        d.platform = PLATFORM_ANY;
    } else {
        for (const wchar_t* other : k_others)
            if (arch == other)
                d.platform = PLATFORM_OTHER;
        if (d.platform != PLATFORM_OTHER)
            d.why = "\"" + utf8(parts[0].substr(2)) + "\" is not an architecture (x86, amd64, ia64, arm, arm64)";
        return d;
    }
    if (parts.size() > 6) {
        d.platform = PLATFORM_MALFORMED;
        d.why = "it has more than major, minor, product type, suite mask and build";
        return d;
    }
    static const char* const k_fields[] = {"major version", "minor version", "product type", "suite mask", "build"};
    unsigned long values[5] = {0, 0, 0, 0, 0};
    for (size_t i = 1; i < parts.size(); i++) {
        if (!optional_number(parts[i], i == 3 || i == 4, &values[i - 1])) {
            d.platform = PLATFORM_MALFORMED;
            d.why = "its " + std::string(k_fields[i - 1]) + " \"" + utf8(parts[i]) + "\" is not a number";
            return d;
        }
    }
    /* Windows reads a decoration's build number from build 14310 on; an
     * older one cannot be meant. */
    if (parts.size() == 6 && !parts[5].empty() && values[4] < FIRST_BUILD_READ) {
        d.platform = PLATFORM_MALFORMED;
        d.why = "its build " + utf8(parts[5]) + " is below " + std::to_string(FIRST_BUILD_READ) +
                ", the first build that reads a build number";
        return d;
    }
    d.from.major = (unsigned)values[0];
    d.from.minor = (unsigned)values[1];
    d.from.build = (unsigned)values[4];
    return d;
}

static bool at_most(const windows_version& a, const windows_version& b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.build <= b.build;
}

/* A models section for amd64 and the version it applies from. */
struct models_section {
    std::wstring name;
    windows_version from;
    unsigned line; /* the [Manufacturer] line that names it */
};

/* The install section name as Windows decorates it for amd64, "" when no
 * form of it exists. */
static std::wstring decorated_install(const inf_file& inf, const std::wstring& name)
{
    const std::wstring forms[] = {name + L".NTamd64", name + L".NT", name};
    for (const std::wstring& form : forms)
        if (inf.has_section(form))
            return form;
    return std::wstring();
}

static void add_use(std::vector<install_use>* uses, const std::wstring& install, const std::wstring& models)
{
    for (const install_use& u : *uses)
        if (same_name(u.section, install))
            return;
    uses->push_back({install, models});
}

/* [Manufacturer]'s models sections for amd64; findings for malformed
 * decorations. *undecorated: a line with no decoration at all; *any_line:
 * a line at all; *malformed: a decoration reported as malformed. */
static std::vector<models_section> amd64_models(const check_context& c, bool* undecorated, bool* any_line,
                                               bool* malformed)
{
    std::vector<models_section> sections;
    *undecorated = false;
    *any_line = false;
    *malformed = false;
    INFCONTEXT ctx;
    if (!SetupFindFirstLineW(c.inf->handle(), L"Manufacturer", NULL, &ctx))
        return sections;
    do {
        const std::wstring models = inf_field(&ctx, 1);
        const DWORD count = SetupGetFieldCount(&ctx);
        if (models.empty())
            continue;
        *any_line = true;
        if (count < 2)
            *undecorated = true;
        for (DWORD n = 2; n <= count; n++) {
            const std::wstring text = inf_field(&ctx, n);
            const decoration d = parse_decoration(text);
            if (d.platform == PLATFORM_MALFORMED) {
                *malformed = true;
                report(c, "models-decoration-malformed", L"Manufacturer", text,
                         "the decoration " + utf8(text) + " of models section " + utf8(models) +
                             " in [Manufacturer] is malformed: " + d.why +
                             " (NTamd64[.major[.minor[.producttype[.suitemask[.build]]]]])");
            } else if (d.platform != PLATFORM_OTHER) {
                std::wstring name = models;
                name += L".";
                name += text;
                sections.push_back({name, d.from, c.inf->line_at(L"Manufacturer", ctx)});
            }
        }
    } while (SetupFindNextLine(&ctx, &ctx));
    return sections;
}

/* The DefaultInstall section that x64 Windows runs for a primitive INF,
 * "" when there is none. */
static std::wstring default_install(const inf_file& inf)
{
    return decorated_install(inf, L"DefaultInstall");
}

/* SetupAPI leaves a %token% that [Strings] does not define as it stands;
 * no hardware id holds a '%'. */
static bool undefined_string(const std::wstring& id)
{
    const size_t open = id.find(L'%');
    return open != std::wstring::npos && id.find(L'%', open + 1) != std::wstring::npos;
}

/* What the models lines say: install sections that are not there, lines
 * without an id, and whether hardware_id is listed. */
static void check_models_lines(const check_context& c, const std::vector<models_section>& sections,
                               std::vector<install_use>* uses)
{
    const std::wstring hardware_id = wide(c.options->hardware_id);
    bool listed = false;
    for (const models_section& s : sections) {
        const std::wstring& section = s.name;
        if (!c.inf->has_section(section)) {
            add_finding(c.findings, "models-section-missing", L"Manufacturer", section, s.line,
                        "the models section [" + utf8(section) + "] that [Manufacturer] names is missing: the INF "
                        "installs nothing from it");
            continue;
        }
        INFCONTEXT ctx;
        if (!SetupFindFirstLineW(c.inf->handle(), section.c_str(), NULL, &ctx))
            continue;
        do {
            const std::wstring install = inf_field(&ctx, 1);
            const DWORD count = SetupGetFieldCount(&ctx);
            bool this_line = false;
            for (DWORD n = 2; n <= count; n++) {
                const std::wstring id = inf_field(&ctx, n);
                this_line = this_line || (!hardware_id.empty() && same_name(id, hardware_id));
                if (undefined_string(id))
                    add_finding(c.findings, "hardware-id-string-undefined", section, id, c.inf->line_at(section, ctx),
                                "the hardware id " + utf8(id) + " of a line of models section [" + utf8(section) +
                                    "] is a string that [Strings] does not define: the line matches no device");
            }
            const std::wstring decorated = install.empty() ? std::wstring() : decorated_install(*c.inf, install);
            if (install.empty()) {
                report(c, "models-line-no-install", section, L"",
                         "a line of models section [" + utf8(section) + "] names no install section");
            } else if (decorated.empty()) {
                report(c, "install-section-missing", section, install,
                         "the install section [" + utf8(install) + "] named in [" + utf8(section) + "] is missing");
            } else if (count < 2) {
                report(c, "models-line-no-hardware-id", section, install,
                         "a line of models section [" + utf8(section) + "] names no hardware id for [" +
                             utf8(install) + "]");
            } else {
                listed = listed || this_line;
                add_use(uses, decorated, section);
            }
        } while (SetupFindNextLine(&ctx, &ctx));
    }
    if (!hardware_id.empty() && !listed)
        report(c, "hardware-id-unlisted", L"", L"",
                 "no models section for amd64 lists the hardware id " + c.options->hardware_id +
                     " with an install section");
}

/* The versions the sections serve, as information, and as an error when
 * none applies to the target. */
static void check_versions(const check_context& c, const std::vector<models_section>& sections)
{
    windows_version lowest = sections[0].from;
    for (const models_section& s : sections)
        if (at_most(s.from, lowest))
            lowest = s.from;
    if (lowest.major == 0 && lowest.minor == 0 && lowest.build == 0)
        return; /* every version: nothing to tell, no target to miss */
    const std::string served = "Windows " + windows_version_text(lowest) + " and later on amd64";
    report(c, "windows-served", L"Manufacturer", L"", "the package serves " + served);
    if (c.options->has_target && !at_most(lowest, c.options->target))
        report(c, "windows-unserved", L"Manufacturer", L"",
                 "no models section for amd64 applies to Windows " + windows_version_text(c.options->target) +
                     ": the package serves " + served);
}

std::vector<install_use> check_models(const check_context& c)
{
    std::vector<install_use> uses;
    bool undecorated = false, any_line = false, malformed = false;
    const std::vector<models_section> sections = amd64_models(c, &undecorated, &any_line, &malformed);
    if (!sections.empty()) {
        check_versions(c, sections);
        check_models_lines(c, sections, &uses);
        return uses;
    }
    const std::wstring primitive = any_line ? std::wstring() : default_install(*c.inf);
    if (undecorated) {
        report(c, "models-undecorated", L"Manufacturer", L"",
                 "the INF's models sections have no decoration for amd64 (NTamd64 in [Manufacturer]); 64-bit "
                 "Windows does not take an undecorated models section");
    } else if (any_line && !malformed) {
        report(c, "models-none", L"Manufacturer", L"",
                 "the INF has no models section for amd64 (it is for other architectures only)");
    } else if (any_line) {
        /* the malformed decorations said it */
    } else if (primitive.empty()) {
        report(c, "models-none", L"", L"",
                 "the INF has neither a [Manufacturer] section nor a DefaultInstall section for amd64: it "
                 "installs nothing");
    } else {
        add_use(&uses, primitive, L"");
        if (!c.options->hardware_id.empty())
            report(c, "hardware-id-unlisted", L"", L"",
                     "the INF is a primitive one (DefaultInstall, no [Manufacturer]): it installs for no hardware "
                     "id, " + c.options->hardware_id + " included");
    }
    return uses;
}

std::vector<std::wstring> amd64_hardware_ids(const check_context& c, std::wstring* first_device)
{
    std::vector<std::wstring> ids;
    std::wstring device;
    bool undecorated = false, any_line = false, malformed = false;
    for (const models_section& s : amd64_models(c, &undecorated, &any_line, &malformed)) {
        INFCONTEXT ctx;
        if (!SetupFindFirstLineW(c.inf->handle(), s.name.c_str(), NULL, &ctx))
            continue;
        do {
            const std::wstring install = inf_field(&ctx, 1);
            if (install.empty() || decorated_install(*c.inf, install).empty())
                continue;
            if (device.empty())
                device = inf_field(&ctx, 0);
            const DWORD count = SetupGetFieldCount(&ctx);
            for (DWORD n = 2; n <= count; n++) {
                const std::wstring id = inf_field(&ctx, n);
                bool seen = id.empty();
                for (const std::wstring& known : ids)
                    seen = seen || same_name(known, id);
                if (!seen)
                    ids.push_back(id);
            }
        } while (SetupFindNextLine(&ctx, &ctx));
    }
    if (first_device != nullptr)
        *first_device = device;
    return ids;
}

} // namespace tavrin
