/*
 * The package check's look at [Version] and at stamping: what Windows and
 * the driver store read before anything else (signature, class, provider,
 * DriverVer, PnpLockdown, the catalog's name and that it lies beside the
 * INF), and whether the INF is a stamped one or still its .inx template.
 */
#include "version_check.h"

#include "device_classes.h"
#include "base/text.h"

#include <objbase.h>

namespace tavrin {

/* The $NAME$ tokens that are a signature, not a placeholder. */
static const wchar_t* const k_signatures[] = {L"$windows nt$", L"$chicago$", L"$windows 95$"};

/* The first $NAME$ token of t that is not a signature, "" for none. */
static std::wstring placeholder(const std::wstring& t)
{
    // Each pass starts at one dollar sign and tries to close a token from there. The next pass
    // starts one character further on, so the closing sign of one token can open the next: in
    // "$Chicago$ARCH$" the first pass finds the signature and the second returns "$ARCH$".
    for (size_t open = t.find(L'$'); open != std::wstring::npos; open = t.find(L'$', open + 1)) {
        size_t close = open + 1;
        while (close < t.size() && (iswalnum(t[close]) || t[close] == L'_'))
            close++;
        // Nothing between the signs, no closing sign, or another character in the name means no
        // token starts here. "$Windows NT$" already drops out at its space; "$Chicago$" gets as
        // far as the signature list.
        if (close == open + 1 || close >= t.size() || t[close] != L'$')
            continue;
        std::wstring token = t.substr(open, close - open + 1);
        bool signature = false;
        for (const wchar_t* s : k_signatures)
            signature = signature || lower(token) == s;
        if (!signature)
            return token;
    }
    return std::wstring();
}

/* Lines and section headers alike: a template may leave its token in a
 * section's name only ([DefaultInstall.NT$ARCH$]), and then nothing of
 * the INF is what Windows will read. The first token in the text tells. */
bool check_stamped(const check_context& c)
{
    // 0 stands for "nothing found", here and in the tests below, so this relies on no line or
    // header being numbered 0.
    unsigned line = 0;
    std::wstring token, section;
    for (const inf_text_line& l : c.inf->lines()) {
        const std::wstring found = placeholder(l.text);
        if (!found.empty()) {
            line = l.number;
            token = found;
            section = l.section;
            break;
        }
    }
    for (const inf_file::header& h : c.inf->headers()) {
        const std::wstring found = placeholder(h.name);
        if (!found.empty() && (line == 0 || h.number < line)) {
            line = h.number;
            token = found;
            section = h.name;
            break;
        }
    }
    if (line == 0)
        return true;
    report_line(c, "inf-unstamped", section, line,
                "the INF was not stamped: " + utf8(token) + " is left in it (line " + std::to_string(line) +
                    "); it is an .inx template, to be stamped for amd64 (stampinf) before it is packaged");
    return false;
}

static bool is_hex(const std::wstring& text, size_t at, size_t count)
{
    // The bound is tested at each character, so a text that ends too early gives false instead of
    // a read past its end.
    for (size_t i = at; i < at + count; i++)
        if (i >= text.size() || !iswxdigit(text[i]))
            return false;
    return true;
}

/* {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} */
static bool is_guid(const std::wstring& g)
{
    // The length is tested first, since the fixed positions after it rely on it. The groups fill
    // the gaps between the marks: 1 to 8, 10 to 13, 15 to 18, 20 to 23 and 25 to 36, with the
    // closing brace at 37.
    return g.size() == 38 && g[0] == L'{' && g[37] == L'}' && g[9] == L'-' && g[14] == L'-' && g[19] == L'-' &&
           g[24] == L'-' && is_hex(g, 1, 8) && is_hex(g, 10, 4) && is_hex(g, 15, 4) && is_hex(g, 20, 4) &&
           is_hex(g, 25, 12);
}

/* The classes of that name the machine has registered agree with guid, or
 * it has none of that name. */
static bool registered_class_agrees(const std::wstring& name, const std::wstring& guid)
{
    GUID guids[16];
    DWORD count = 0;
    // A failed lookup counts as agreement, as does an unknown name: only a class registered here
    // under another GUID can speak against the INF.
    if (!SetupDiClassGuidsFromNameW(name.c_str(), guids, 16, &count) || count == 0)
        return true;
    for (DWORD k = 0; k < count && k < 16; k++) {
        // A GUID in this form takes 38 characters and a terminating null, so 40 is enough.
        wchar_t text[40];
        StringFromGUID2(guids[k], text, 40);
        if (same_name(text, guid))
            return true;
    }
    return false;
}

static void check_class(const check_context& c)
{
    const std::wstring name = c.inf->value(L"Version", L"Class");
    const std::wstring guid = c.inf->value(L"Version", L"ClassGuid");
    // Both values are needed for the comparisons below. When both are missing, the one finding
    // points at Class.
    if (name.empty() || guid.empty()) {
        report(c, "class-missing", L"Version", name.empty() ? L"Class" : L"ClassGuid",
                 "the INF names no device class (Class and ClassGuid in [Version])");
        return;
    }
    if (!is_guid(guid)) {
        report(c, "class-guid-malformed", L"Version", L"ClassGuid",
                 "the INF's ClassGuid " + utf8(guid) +
                     " is not a GUID of the form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}");
        return;
    }
    // The system classes are asked first, from both sides. A known name must have its own GUID; an
    // unknown name must not use the GUID of a known class. Only when neither is known do the
    // classes registered on this machine decide, so that last result can differ from one machine
    // to another.
    const wchar_t* defined_guid = system_class_guid(name);
    const wchar_t* defined_name = system_class_name(guid);
    if (defined_guid != NULL && !same_name(defined_guid, guid)) {
        report(c, "class-mismatch", L"Version", L"ClassGuid",
                 "the INF's ClassGuid " + utf8(guid) + " is not that of class " + utf8(name) + ", which is " +
                     utf8(defined_guid));
    } else if (defined_guid == NULL && defined_name != NULL) {
        report(c, "class-mismatch", L"Version", L"Class",
                 "the INF's ClassGuid " + utf8(guid) + " is that of class " + utf8(defined_name) + ", not of " +
                     utf8(name));
    } else if (defined_guid == NULL && !registered_class_agrees(name, guid)) {
        report(c, "class-mismatch", L"Version", L"ClassGuid",
                 "the INF's ClassGuid " + utf8(guid) + " is not that of class " + utf8(name));
    }
}

/* Decimal digits only, 1 to max_digits of them. */
static bool number(const std::wstring& text, size_t max_digits, unsigned long* value)
{
    // The length limit keeps the conversion below from overflowing, and the digit test refuses the
    // signs and leading blanks that wcstoul would accept. *value is written only on success.
    if (text.empty() || text.size() > max_digits)
        return false;
    for (wchar_t ch : text)
        if (ch < L'0' || ch > L'9')
            return false;
    *value = wcstoul(text.c_str(), NULL, 10);
    return true;
}

static std::vector<std::wstring> split(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> parts;
    size_t at = 0;
    // Empty parts are kept, so callers can rely on the count: "1//2024" gives three parts, the
    // middle one empty, and an empty text gives one empty part.
    for (;;) {
        size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
        if (end == std::wstring::npos)
            return parts;
        at = end + 1;
    }
}

/* mm/dd/yyyy (one or two digits for month and day), a date that exists. */
static bool valid_date(const std::wstring& text)
{
    std::vector<std::wstring> p = split(text, L'/');
    unsigned long month, day, year;
    if (p.size() != 3 || !number(p[0], 2, &month) || !number(p[1], 2, &day) || p[2].size() != 4 ||
        !number(p[2], 4, &year))
        return false;
    // February has 29 days here; the leap year test below takes the 29th away in other years. The
    // month's range has to be tested before it indexes the table.
    static const unsigned long k_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > k_days[month - 1] || year < 1980)
        return false;
    // 02/29/2000 passes, as 2000 divides by 400; 02/29/2100 and 02/29/2023 do not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

/* w.x.y.z, each 0 to 65535. */
static bool valid_driver_version(const std::wstring& text)
{
    std::vector<std::wstring> p = split(text, L'.');
    if (p.size() != 4)
        return false;
    for (const std::wstring& part : p) {
        unsigned long n;
        // Five digits still allow 65536 to 99999, hence the second test. Leading zeros pass within
        // the five digits, so "00001" is taken as 1.
        if (!number(part, 5, &n) || n > 65535)
            return false;
    }
    return true;
}

static void check_driver_ver(const check_context& c)
{
    INFCONTEXT ctx;
    if (!SetupFindFirstLineW(c.inf->handle(), L"Version", L"DriverVer", &ctx)) {
        report(c, "driverver-missing", L"Version", L"",
                 "the INF has no DriverVer in [Version]; the driver store takes a driver package only with "
                 "its date and version (DriverVer=mm/dd/yyyy,w.x.y.z)");
        return;
    }
    // Field 0 would be the key itself; the values start at 1.
    const std::wstring date = inf_field(&ctx, 1), version = inf_field(&ctx, 2);
    // A date alone fails too, because an empty version splits into one part, not four. A third
    // field is refused even after a good date and version.
    if (!valid_date(date) || !valid_driver_version(version) || SetupGetFieldCount(&ctx) > 2)
        report(c, "driverver-malformed", L"Version", L"DriverVer",
                 "the INF's DriverVer \"" + utf8(date) + (version.empty() ? "" : "," + utf8(version)) +
                     "\" is not a date and version of the form mm/dd/yyyy,w.x.y.z");
}

std::wstring amd64_catalog_name(const check_context& c, std::wstring* key)
{
    // The order is the precedence, from the most specific key to the plain one. A key with an
    // empty value is passed over like a missing one, and *key is left untouched when none gives a
    // name.
    static const wchar_t* const k_keys[] = {L"CatalogFile.NTamd64", L"CatalogFile.NT", L"CatalogFile"};
    for (const wchar_t* k : k_keys) {
        std::wstring name = c.inf->value(L"Version", k);
        if (!name.empty()) {
            *key = k;
            return name;
        }
    }
    return std::wstring();
}

static std::wstring check_catalog(const check_context& c)
{
    std::wstring key;
    std::wstring catalog = amd64_catalog_name(c, &key);
    if (catalog.empty()) {
        report(c, "catalog-unnamed", L"Version", L"",
                 "the INF names no catalog (CatalogFile in [Version]); Windows takes such a package only where "
                 "unsigned drivers are allowed");
        return catalog;
    }
    // This has to come before the name is joined to the folder, where a relative path could lead
    // to a file that is not beside the INF. The colon also catches drive letters.
    if (catalog.find_first_of(L"\\/:") != std::wstring::npos) {
        report(c, "catalog-path", L"Version", key,
                 "the INF's " + utf8(key) + " " + utf8(catalog) +
                     " names a path; Windows looks for the catalog only beside the INF, by its file name");
        return std::wstring();
    }
    // The two are joined with nothing between them, so c.folder must bring its own trailing
    // separator. A directory of the catalog's name counts as absent, and so does a file whose
    // attributes cannot be read.
    DWORD attributes = GetFileAttributesW((c.folder + catalog).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        report(c, "catalog-absent", L"Version", key,
                 "the catalog " + utf8(catalog) + " that the INF names is not beside it in " + utf8(c.folder));
        return std::wstring();
    }
    // Only a catalog that was found gets this far; after each finding above the result is empty,
    // so a caller can take a name as a file that was there.
    return catalog;
}

/* "Microsoft" as the provider's first word ("Microsoft Corporation"). */
static bool names_microsoft(const std::wstring& provider)
{
    const std::wstring p = lower(provider);
    const std::wstring word = L"microsoft";
    // The word must end there: "Microsoft Corporation" matches, "Microsoftware" does not. A
    // provider shorter than the word already fails the comparison, so the index stays in range.
    return p.compare(0, word.size(), word) == 0 && (p.size() == word.size() || !iswalnum(p[word.size()]));
}

std::wstring check_version_section(const check_context& c)
{
    // No finding in this function ends it, so one run reports the faults of all the entries
    // together. A missing Signature fails both comparisons and is reported as an empty one.
    const std::wstring signature = c.inf->value(L"Version", L"Signature");
    if (!same_name(signature, L"$Windows NT$") && !same_name(signature, L"$Chicago$"))
        report(c, "signature-not-nt", L"Version", L"Signature",
                 "the INF's Signature is \"" + utf8(signature) + "\", not \"$Windows NT$\"; Windows takes a driver "
                 "package only with \"$Windows NT$\" (or \"$Chicago$\")");
    const std::wstring provider = c.inf->value(L"Version", L"Provider");
    if (provider.empty())
        report(c, "provider-missing", L"Version", L"",
                 "the INF names no Provider in [Version]; Windows shows the driver's provider from it");
    else if (names_microsoft(provider))
        report(c, "provider-microsoft", L"Version", L"Provider",
               "the INF's Provider is \"" + utf8(provider) + "\": only Windows' own INFs name Microsoft, and "
               "Windows shows this driver as Microsoft's; name your own company");
    check_class(c);
    check_driver_ver(c);
    if (c.inf->value(L"Version", L"PnpLockdown").empty())
        report(c, "pnplockdown-missing", L"Version", L"",
                 "the INF does not set PnpLockdown=1 in [Version]; without it other programs may change the "
                 "driver's files after the install");
    return check_catalog(c);
}

} // namespace tavrin
