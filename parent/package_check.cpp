/*
 * The package check, over SetupAPI's own reading of the INF (so ANSI and
 * UTF-16 INFs, %strings% and line continuations are read as Windows reads
 * them). Sections for amd64 are found as Windows finds them: a models
 * section is named by a [Manufacturer] line, decorated with each of its
 * TargetOS entries for amd64 (or undecorated when the line has none); an
 * install section may be decorated .NTamd64 or .NT, or not at all.
 */
#include "package_check.h"

#include "text.h"

#include <windows.h>
#include <objbase.h>
#include <setupapi.h>
#include <stdio.h>

namespace tavrin {

/* Field n of the line at ctx, or "" when it has none. */
static std::wstring field(INFCONTEXT* ctx, DWORD n)
{
    wchar_t buffer[1024];
    DWORD needed = 0;
    if (SetupGetStringFieldW(ctx, n, buffer, sizeof buffer / sizeof buffer[0], &needed))
        return buffer;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return std::wstring();
    std::wstring big(needed, L'\0');
    if (!SetupGetStringFieldW(ctx, n, big.data(), needed, NULL))
        return std::wstring();
    big.resize(wcslen(big.c_str()));
    return big;
}

/* The value of key in section, or "" when there is none. */
static std::wstring value(HINF inf, const wchar_t* section, const wchar_t* key)
{
    INFCONTEXT ctx;
    return SetupFindFirstLineW(inf, section, key, &ctx) ? field(&ctx, 1) : std::wstring();
}

static bool section_exists(HINF inf, const std::wstring& section)
{
    return SetupGetLineCountW(inf, section.c_str()) >= 0;
}

static std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = (wchar_t)towlower(c);
    return text;
}

/* A TargetOS decoration that applies to amd64: "NTamd64[.x.y...]", or an
 * "NT[.x.y...]" that names no architecture. */
static bool for_amd64(const std::wstring& decoration)
{
    std::wstring d = lower(decoration);
    return d.compare(0, 7, L"ntamd64") == 0 || d == L"nt" || d.compare(0, 3, L"nt.") == 0;
}

/* The models sections that apply to amd64, as the [Manufacturer] lines
 * name them. */
static std::vector<std::wstring> amd64_models_sections(HINF inf)
{
    std::vector<std::wstring> sections;
    INFCONTEXT ctx;
    if (!SetupFindFirstLineW(inf, L"Manufacturer", NULL, &ctx))
        return sections;
    do {
        std::wstring models = field(&ctx, 1);
        DWORD count = SetupGetFieldCount(&ctx);
        if (models.empty())
            continue;
        if (count < 2)
            sections.push_back(models);
        for (DWORD n = 2; n <= count; n++) {
            std::wstring decoration = field(&ctx, n);
            if (!for_amd64(decoration))
                continue;
            std::wstring section = models;
            section += L".";
            section += decoration;
            sections.push_back(section);
        }
    } while (SetupFindNextLine(&ctx, &ctx));
    return sections;
}

/* The install section a models line names exists in a form for amd64. */
static bool install_section_exists(HINF inf, const std::wstring& name)
{
    return section_exists(inf, name + L".NTamd64") || section_exists(inf, name + L".NT") ||
           section_exists(inf, name);
}

/* What the models sections say: a finding for an install section that is
 * not there, and whether hardware_id is listed. */
static void check_models(HINF inf, const std::vector<std::wstring>& sections, const std::wstring& hardware_id,
                         std::vector<package_finding>* findings)
{
    bool listed = false;
    for (const std::wstring& section : sections) {
        INFCONTEXT ctx;
        if (!SetupFindFirstLineW(inf, section.c_str(), NULL, &ctx))
            continue;
        do {
            std::wstring install = field(&ctx, 1);
            DWORD count = SetupGetFieldCount(&ctx);
            bool this_line = false;
            for (DWORD n = 2; n <= count && !hardware_id.empty(); n++)
                this_line = this_line || lower(field(&ctx, n)) == lower(hardware_id);
            if (install.empty()) {
                findings->push_back({false, "a line of models section [" + utf8(section) + "] names no install section"});
            } else if (!install_section_exists(inf, install)) {
                findings->push_back({false, "the install section [" + utf8(install) + "] named in [" +
                                                utf8(section) + "] is missing"});
            } else if (count < 2) {
                findings->push_back({false, "a line of models section [" + utf8(section) + "] names no hardware id for [" +
                                                utf8(install) + "]"});
            } else {
                listed = listed || this_line;
            }
        } while (SetupFindNextLine(&ctx, &ctx));
    }
    if (!hardware_id.empty() && !listed)
        findings->push_back(
            {false, "no models section for amd64 lists the hardware id " + utf8(hardware_id) + " with an install section"});
}

std::vector<package_finding> check_package(const std::wstring& inf_path, const std::string& hardware_id)
{
    std::vector<package_finding> findings;
    DWORD n = GetFullPathNameW(inf_path.c_str(), 0, NULL, NULL);
    std::wstring path(n, L'\0');
    DWORD got = n > 0 ? GetFullPathNameW(inf_path.c_str(), n, path.data(), NULL) : 0;
    if (got == 0 || got >= n) {
        findings.push_back({true, "the INF path " + utf8(inf_path) + " cannot be made a full path"});
        return findings;
    }
    path.resize(got);
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);

    UINT error_line = 0;
    HINF inf = SetupOpenInfFileW(path.c_str(), NULL, INF_STYLE_WIN4, &error_line);
    if (inf == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        char code[16];
        (void)snprintf(code, sizeof code, "0x%lX", (unsigned long)err);
        std::string why = "the INF " + utf8(path) + " does not open as a Windows NT INF (error " + code;
        if (error_line != 0)
            why += ", line " + std::to_string(error_line);
        findings.push_back({true, why + ")"});
        return findings;
    }

    const std::wstring signature = lower(value(inf, L"Version", L"Signature"));
    if (signature != L"$windows nt$" && signature != L"$chicago$")
        findings.push_back({false, "the INF's Signature is \"" + utf8(value(inf, L"Version", L"Signature")) +
                                       "\", not \"$Windows NT$\""});

    const std::wstring device_class = value(inf, L"Version", L"Class");
    const std::wstring class_guid = value(inf, L"Version", L"ClassGuid");
    if (device_class.empty() || class_guid.empty()) {
        findings.push_back({false, "the INF names no device class (Class and ClassGuid in [Version])"});
    } else {
        GUID guids[16];
        DWORD count = 0;
        if (SetupDiClassGuidsFromNameW(device_class.c_str(), guids, 16, &count) && count > 0) {
            bool matches = false;
            for (DWORD k = 0; k < count && k < 16; k++) {
                wchar_t text[40];
                StringFromGUID2(guids[k], text, 40);
                matches = matches || lower(text) == lower(class_guid);
            }
            if (!matches)
                findings.push_back({false, "the INF's ClassGuid " + utf8(class_guid) + " is not that of class " +
                                               utf8(device_class)});
        }
    }

    std::wstring catalog = value(inf, L"Version", L"CatalogFile.NTamd64");
    if (catalog.empty())
        catalog = value(inf, L"Version", L"CatalogFile.NT");
    if (catalog.empty())
        catalog = value(inf, L"Version", L"CatalogFile");
    if (catalog.empty()) {
        findings.push_back({false, "the INF names no catalog (CatalogFile in [Version]); Windows takes such a "
                                   "package only where unsigned drivers are allowed"});
    } else {
        DWORD attributes = GetFileAttributesW((folder + catalog).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            findings.push_back({true, "the catalog " + utf8(catalog) + " that the INF names is not beside it in " +
                                          utf8(folder)});
    }

    const std::vector<std::wstring> sections = amd64_models_sections(inf);
    if (sections.empty())
        findings.push_back({false, "the INF has no models section for amd64 (it is for other architectures only)"});
    else
        check_models(inf, sections, wide(hardware_id), &findings);

    SetupCloseInfFile(inf);
    return findings;
}

} // namespace tavrin
