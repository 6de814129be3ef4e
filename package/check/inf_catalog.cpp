/*
 * An INF's catalog request, from the check's own parts run in its order
 * (stamping, [Version], the models, the files the install copies), so that
 * the catalog lists exactly what the check will hold it to. A finding that
 * leaves the list unknown (or the catalog's place unsafe) refuses it; any
 * other is the check's business, not the catalog's.
 */
#include "inf_catalog.h"

#include "check_context.h"
#include "copied_files_check.h"
#include "inf_file.h"
#include "models_check.h"
#include "version_check.h"
#include "base/file_path.h"
#include "base/text.h"

#include <windows.h>

namespace tavrin {

/* The rules whose findings keep a catalog from being made. */
static const char* const REFUSING_RULES[] = {
    "catalog-unnamed", "catalog-path", "copyfiles-section-missing", "file-unlisted", "file-disk-undefined",
    "file-absent",
};

static bool refusing(const std::string& rule)
{
    for (const char* r : REFUSING_RULES)
        if (rule == r)
            return true;
    return false;
}

static bool ends_with_cat(const std::wstring& name)
{
    return name.size() > 4 && lower(name.substr(name.size() - 4)) == L".cat";
}

std::string inf_catalog_request(const std::wstring& inf_path, hash_algorithm algorithm, catalog_request* out,
                                inf_package_names* names)
{
    const std::wstring path = full_path(inf_path);
    if (path.empty())
        return "the INF path " + utf8(inf_path) + " cannot be made a full path";
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring folder = path.substr(0, slash + 1);
    inf_file inf;
    DWORD err = 0;
    UINT error_line = 0;
    if (!inf.open(path, &err, &error_line))
        return inf_open_failure(path, err, error_line);
    std::vector<package_finding> findings;
    const check_options options; /* no hardware id, no target: only what the INF lists */
    const check_context c{&inf, path, folder, &options, &findings};
    if (!check_stamped(c))
        return findings.empty() ? std::string("the INF was not stamped") : findings[0].text;
    (void)check_version_section(c);
    std::wstring key;
    const std::wstring catalog = amd64_catalog_name(c, &key);
    const std::vector<install_use> installs = check_models(c);
    std::vector<package_file> files;
    files.push_back(inf_package_file(path));
    check_copied_files(c, installs, &files);
    for (const package_finding& f : findings)
        if (refusing(f.rule))
            return f.text;
    /* Only a .cat name: the catalog is written over whatever has its name. */
    if (!ends_with_cat(catalog))
        return "the INF's " + utf8(key) + " " + utf8(catalog) + " is not the name of a catalog (a .cat file)";

    out->catalog_path = folder + catalog;
    out->algorithm = algorithm;
    out->files.clear();
    for (const package_file& f : files)
        out->files.push_back({f.name, f.path});
    out->hardware_ids.clear();
    std::wstring device;
    for (const std::wstring& id : amd64_hardware_ids(c, &device))
        out->hardware_ids.push_back(utf8(id));
    if (names != nullptr) {
        names->provider = utf8(inf.value(L"Version", L"Provider"));
        names->device = utf8(device);
    }
    return "";
}

std::string make_inf_catalog(const std::wstring& inf_path, hash_algorithm algorithm, const signer& signer,
                             std::wstring* catalog_path)
{
    catalog_request request;
    std::string wrong = inf_catalog_request(inf_path, algorithm, &request);
    if (wrong.empty())
        wrong = write_catalog(request, signer);
    if (wrong.empty() && catalog_path != nullptr)
        *catalog_path = request.catalog_path;
    return wrong;
}

} // namespace tavrin
