/*
 * The package check's look at the files the amd64 install copies. Each
 * install section that runs (and its .CoInstallers section) names file
 * lists with CopyFiles (or one file with CopyFiles=@name); each file must
 * be listed in [SourceDisksFiles.amd64] or [SourceDisksFiles] with a disk
 * that [SourceDisksNames.amd64] or [SourceDisksNames] defines, and lie in
 * the package folder under that disk's path and the file's subfolder.
 * Wine stages a package that breaks this; Windows' driver store import
 * refuses it. A file list missing from an install section that includes
 * other INFs (Include=mdmcpq.inf) is taken to be theirs: system INFs.
 */
#include "copied_files_check.h"

#include "base/text.h"

namespace tavrin {

package_file inf_package_file(const std::wstring& path)
{
    package_file self;
    self.name = utf8(path.substr(path.find_last_of(L'\\') + 1));
    self.path = path;
    self.present = true;
    return self;
}

/* The line for key in the platform's section or else the plain one. */
static bool find_for_amd64(const inf_file& inf, const wchar_t* section, const std::wstring& key, INFCONTEXT* ctx,
                           std::wstring* found_in)
{
    const std::wstring forms[] = {std::wstring(section) + L".amd64", section};
    for (const std::wstring& form : forms) {
        if (SetupFindFirstLineW(inf.handle(), form.c_str(), key.c_str(), ctx)) {
            *found_in = form;
            return true;
        }
    }
    return false;
}

/* a\b joined with c, with single backslashes and no leading one. */
static std::wstring joined(const std::wstring& a, const std::wstring& b)
{
    std::wstring tail = b;
    for (wchar_t& ch : tail)
        if (ch == L'/')
            ch = L'\\';
    while (!tail.empty() && tail[0] == L'\\')
        tail.erase(0, 1);
    while (!tail.empty() && tail.back() == L'\\')
        tail.pop_back();
    if (tail.empty() || tail == L".")
        return a;
    if (!a.empty() && a.back() != L'\\')
        return a + L"\\" + tail;
    return a + tail;
}

/* Walks the install sections' file lists, each file once. */
class file_checker {
public:
    file_checker(const check_context& context, std::vector<package_file>* found) : c(context), files(found) {}

    /* Every CopyFiles line of section. */
    void check_install(const std::wstring& section);

private:
    void check_file(const std::wstring& name, const std::wstring& list, unsigned line);
    void check_list(const std::wstring& list);

    const check_context& c;
    std::vector<package_file>* files;
    std::vector<std::wstring> seen;
};

/* One file that list (a section, or the install section for @name)
 * copies from the package, on that list's line. Findings are placed by
 * SetupAPI's line, not by the name in the text: a name may come from a
 * %string%, or differ from the text as SetupAPI reads it. */
void file_checker::check_file(const std::wstring& name, const std::wstring& list, unsigned line)
{
    for (const std::wstring& s : seen)
        if (same_name(s, name))
            return;
    seen.push_back(name);
    INFCONTEXT ctx;
    std::wstring listed_in, disk_in;
    if (!find_for_amd64(*c.inf, L"SourceDisksFiles", name, &ctx, &listed_in)) {
        const std::wstring layout = c.inf->value(L"Version", L"LayoutFile");
        if (!layout.empty())
            add_finding(c.findings, "file-from-layout", list, name, line,
                        "the file " + utf8(name) + " that [" + utf8(list) +
                            "] copies is not in [SourceDisksFiles]: Windows looks for it through LayoutFile " +
                            utf8(layout) + ", not in the package");
        else
            add_finding(c.findings, "file-unlisted", list, name, line,
                        "the file " + utf8(name) + " that [" + utf8(list) +
                            "] copies is not listed in [SourceDisksFiles] (or [SourceDisksFiles.amd64])");
        return;
    }
    const std::wstring disk = inf_field(&ctx, 1);
    const std::wstring subfolder = inf_field(&ctx, 2);
    const unsigned listed_line = c.inf->line_at(listed_in, ctx);
    INFCONTEXT disk_ctx;
    if (disk.empty() || !find_for_amd64(*c.inf, L"SourceDisksNames", disk, &disk_ctx, &disk_in)) {
        add_finding(c.findings, "file-disk-undefined", listed_in, name, listed_line,
                 "the file " + utf8(name) + " is on disk " + (disk.empty() ? std::string("(none)") : utf8(disk)) +
                     " in [" + utf8(listed_in) + "], which [SourceDisksNames] does not define");
        return;
    }
    const std::wstring disk_path = inf_field(&disk_ctx, 4);
    package_file f;
    f.name = utf8(name);
    f.listed_in = utf8(listed_in);
    f.line = listed_line;
    f.path = joined(joined(c.folder, disk_path), subfolder);
    f.path = joined(f.path, name);
    const DWORD attributes = GetFileAttributesW(f.path.c_str());
    f.present = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!f.present)
        add_finding(c.findings, "file-absent", listed_in, name, listed_line,
                 "the file " + utf8(name) + " that [" + utf8(list) + "] copies is not in the package: it is "
                 "expected at " + utf8(f.path));
    files->push_back(f);
}

/* The files of one file list: the source name where a line gives one,
 * else the destination name. */
void file_checker::check_list(const std::wstring& list)
{
    INFCONTEXT ctx;
    if (!SetupFindFirstLineW(c.inf->handle(), list.c_str(), NULL, &ctx))
        return;
    do {
        std::wstring name = inf_field(&ctx, 2);
        if (name.empty())
            name = inf_field(&ctx, 1);
        if (!name.empty())
            check_file(name, list, c.inf->line_at(list, ctx));
    } while (SetupFindNextLine(&ctx, &ctx));
}

void file_checker::check_install(const std::wstring& section)
{
    INFCONTEXT ctx;
    if (!SetupFindFirstLineW(c.inf->handle(), section.c_str(), L"CopyFiles", &ctx))
        return;
    INFCONTEXT include;
    const bool includes = SetupFindFirstLineW(c.inf->handle(), section.c_str(), L"Include", &include) != FALSE;
    do {
        const DWORD count = SetupGetFieldCount(&ctx);
        for (DWORD n = 1; n <= count; n++) {
            const std::wstring item = inf_field(&ctx, n);
            if (item.empty())
                continue;
            if (item[0] == L'@')
                check_file(item.substr(1), section, c.inf->line_at(section, ctx));
            else if (!c.inf->has_section(item) && !includes)
                report(c, "copyfiles-section-missing", section, item,
                         "the file list [" + utf8(item) + "] that CopyFiles names in [" + utf8(section) +
                             "] does not exist");
            else if (c.inf->has_section(item))
                check_list(item);
        }
    } while (SetupFindNextMatchLineW(&ctx, L"CopyFiles", &ctx));
}

void check_copied_files(const check_context& c, const std::vector<install_use>& installs, std::vector<package_file>* files)
{
    file_checker checker(c, files);
    for (const install_use& use : installs) {
        checker.check_install(use.section);
        checker.check_install(use.section + L".CoInstallers");
    }
}

} // namespace tavrin
