/*
 * The catalog's part of the package check: the catalog that lies beside
 * the INF checked (catalog_check.cpp) against exactly the files the amd64
 * install uses, the INF first. A finding about the catalog is placed on
 * the INF's CatalogFile line; one about a file on the line that lists it
 * for amd64 ([SourceDisksFiles.amd64]'s, or else [SourceDisksFiles]'), or,
 * for the INF itself, on the package as a whole.
 */
#include "catalog_rules.h"

#include "package/catalog/catalog_verdicts.h"
#include "base/text.h"

namespace tavrin {

/* The [Version] key that named the catalog for amd64. */
static std::wstring catalog_key(const check_context& c)
{
    for (const wchar_t* key : {L"CatalogFile.NTamd64", L"CatalogFile.NT", L"CatalogFile"})
        if (!c.inf->value(L"Version", key).empty())
            return key;
    return L"CatalogFile";
}

void check_catalog_files(const check_context& c, const std::wstring& catalog, const std::vector<package_file>& files)
{
    if (catalog.empty())
        return;
    std::vector<catalog_file> present;
    for (const package_file& f : files)
        if (f.present)
            present.push_back({f.name, f.path});
    const std::string inf_name = files.empty() ? std::string() : files[0].name;
    for (const catalog_finding& f : check_catalog(c.folder + catalog, utf8(catalog), present)) {
        const package_file* listed = NULL;
        for (size_t i = 1; i < files.size() && listed == NULL; i++)
            if (files[i].name == f.file)
                listed = &files[i];
        if (f.file.empty())
            report(c, f.rule, L"Version", catalog_key(c), f.text);
        else if (f.file == inf_name || listed == NULL)
            report(c, f.rule, L"", wide(f.file), f.text);
        else
            add_finding(c.findings, f.rule, wide(listed->listed_in), wide(f.file), listed->line, f.text);
    }
}

} // namespace tavrin
