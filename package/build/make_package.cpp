/*
 * A WinUSB package made in a folder, in the order a failure is cheapest:
 * the fields checked and the folder looked at before anything is written;
 * then the INF, the signed catalog of it (the catalog helper lists exactly
 * what the check will hold it to), the certificate beside them, and the
 * package check on the whole, as a parent would run it before an install.
 * Whatever was written is taken away again when a later step fails, so a
 * folder never holds half a package or one the check refuses.
 */
#include "make_package.h"

#include "package/check/inf_catalog.h"
#include "package/check/inf_file.h"
#include "package/check/package_check.h"
#include "package/sign/self_signed.h"
#include "base/file_path.h"
#include "base/owned_handles.h"
#include "base/text.h"

#include <windows.h>
#include <objbase.h>

#include <stdio.h>

namespace tavrin {

namespace {

/* The files a make has written so far, deleted when it is given up. */
class written_files {
public:
    written_files() = default;
    written_files(const written_files&) = delete;
    written_files& operator=(const written_files&) = delete;
    ~written_files()
    {
        if (m_kept)
            return;
        for (const std::wstring& path : m_paths)
            DeleteFileW(path.c_str());
    }
    void add(const std::wstring& path) { m_paths.push_back(path); }
    void keep() { m_kept = true; }

private:
    std::vector<std::wstring> m_paths;
    bool m_kept = false;
};

/* The folder's full path, without a backslash at its end but a drive's. */
std::wstring full_folder_path(const std::wstring& path)
{
    std::wstring full = full_path(path);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    return full;
}

bool ends_with_inf(const std::wstring& name)
{
    if (name.size() < 5)
        return false;
    std::wstring tail = name.substr(name.size() - 4);
    for (wchar_t& c : tail)
        c = (wchar_t)towlower(c);
    return tail == L".inf";
}

/* The INFs in folder (their names; a pattern's match on a short name
 * alone, "x.infx" as "X~1.INF", is not one). */
std::vector<std::wstring> infs_in(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*.inf").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && ends_with_inf(data.cFileName))
            names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

/* Makes folder and the folders above it that are missing, the highest
 * first. "" or why not. */
std::string make_folder(const std::wstring& folder)
{
    std::vector<std::wstring> missing;
    std::wstring at = folder;
    for (;;) {
        const DWORD attributes = GetFileAttributesW(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return utf8(at) + " is a file, not a folder";
            break;
        }
        missing.push_back(at);
        const size_t slash = at.find_last_of(L"\\/");
        if (slash == std::wstring::npos || slash <= 2)
            break;
        at.resize(slash);
    }
    for (size_t i = missing.size(); i-- > 0;) {
        if (!CreateDirectoryW(missing[i].c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            const DWORD err = GetLastError();
            return "the folder " + utf8(missing[i]) + " cannot be made: " + system_error_text(err);
        }
    }
    return "";
}

/* Writes bytes to path through a file beside it renamed over it. */
std::string write_file(const std::wstring& path, const std::string& bytes)
{
    const std::wstring part = path + L".part";
    unique_handle file(CreateFileW(part.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!file.valid()) {
        const DWORD err = GetLastError();
        return "cannot write " + utf8(part) + ": " + system_error_text(err);
    }
    DWORD wrote = 0;
    const BOOL ok = WriteFile(file.get(), bytes.data(), (DWORD)bytes.size(), &wrote, NULL);
    const DWORD err = GetLastError();
    file.reset();
    if (!ok || wrote != bytes.size()) {
        DeleteFileW(part.c_str());
        return "cannot write " + utf8(part) + ": " + system_error_text(err);
    }
    if (!MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD move_err = GetLastError();
        DeleteFileW(part.c_str());
        return "cannot write " + utf8(path) + ": " + system_error_text(move_err);
    }
    return "";
}

/* A new GUID as the INF writes it: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}". */
std::string new_guid(std::string* error)
{
    GUID guid;
    const HRESULT hr = CoCreateGuid(&guid);
    wchar_t text[40];
    if (FAILED(hr) || StringFromGUID2(guid, text, 40) != 39) {
        char code[16];
        (void)snprintf(code, sizeof code, "0x%08lX", (unsigned long)hr);
        *error = std::string("no new interface GUID could be made (") + code + ")";
        return "";
    }
    return utf8(text);
}

inf_date today()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
}

std::string sentence_of(const package_finding& f)
{
    return std::string(severity_name(f.severity)) + " " + f.rule + ": " + f.text;
}

} // namespace

package_outcome make_package(const package_request& request)
{
    package_outcome out;
    out.faults = check_winusb_device(request.device);
    if (!out.faults.empty())
        return out;
    const winusb_device& d = request.device;
    made_package& made = out.made;

    const std::wstring folder = full_folder_path(request.folder);
    if (request.folder.empty() || folder.empty()) {
        out.faults.push_back({"folder", "the package folder must be a path, as in C:\\packages\\widget"});
        return out;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.faults.push_back({"folder", "the package folder " + utf8(folder) + " is a file, not a folder"});
        return out;
    }
    const std::vector<std::wstring> infs = infs_in(folder);
    if (!infs.empty() && !request.replace) {
        out.faults.push_back({"folder", "the folder " + utf8(folder) + " already holds a package (" + utf8(infs[0]) +
                                            "): give an empty folder, or ask to replace it"});
        return out;
    }
    const std::string stem = winusb_file_stem(d);
    for (const std::wstring& name : infs)
        if (lower(name) != lower(wide(stem + ".inf")))
            made.left_beside.push_back(name);

    made.hardware_id = winusb_hardware_id(d);
    made.interface_guid = d.interface_guid;
    if (made.interface_guid.empty()) {
        made.interface_guid = new_guid(&out.error);
        if (made.interface_guid.empty())
            return out;
        made.new_interface_guid = true;
    }

    out.error = make_folder(folder);
    if (!out.error.empty())
        return out;
    made.inf_path = folder + L"\\" + wide(stem + ".inf");
    made.catalog_path = folder + L"\\" + wide(stem + ".cat");
    made.certificate_path = folder + L"\\" + wide(stem + ".cer");

    written_files written;
    written.add(made.inf_path);
    out.error = write_file(made.inf_path, winusb_inf_text(d, made.interface_guid, today()));
    if (!out.error.empty())
        return out;

    signer own;
    const signer* signing = request.signer;
    if (signing == nullptr) {
        const package_identity identity{d.vendor, d.device_name, stem + ".cat"};
        std::string why;
        if (!make_self_signed_signer(identity, &own, &why)) {
            out.error = "the package's own signing key could not be made: " + why;
            return out;
        }
        signing = &own;
        made.self_signed = true;
    }
    written.add(made.catalog_path);
    std::wstring catalog_path;
    const std::string catalog_error = make_inf_catalog(made.inf_path, hash_algorithm::sha256, *signing, &catalog_path);
    if (!catalog_error.empty()) {
        out.error = "the catalog could not be made: " + catalog_error;
        return out;
    }
    written.add(made.certificate_path);
    std::string why;
    if (!write_certificate_file(made.certificate_path, signing->certificate, &why)) {
        out.error = "the certificate could not be written: " + why;
        return out;
    }
    /* The key goes now: nothing else is ever signed with it. */
    own = signer();

    const std::vector<package_finding> findings = check_package(made.inf_path, made.hardware_id);
    for (const package_finding& f : findings) {
        if (f.severity == FINDING_INFO) {
            made.findings.push_back(f);
            if (f.rule == "catalog-signer")
                made.signer_subject = f.text;
        } else {
            out.check_findings.push_back(f);
        }
    }
    if (!out.check_findings.empty()) {
        out.error = "the package check refused the package made (" + sentence_of(out.check_findings[0]) +
                    "); nothing was left in " + utf8(folder);
        return out;
    }
    written.keep();
    return out;
}

std::string package_next_steps(const made_package& made)
{
    const std::string inf = utf8(made.inf_path);
    std::string text = "Next: install the driver for the device with\n"
                       "  tavrin-install \"" + inf + "\" --hardware-id \"" + made.hardware_id + "\"\n"
                       "(without --hardware-id the package is only staged in the driver store, and Windows "
                       "takes it when the device is plugged in).\n";
    if (made.self_signed)
        text += "The package is signed by a certificate of its own (" + utf8(made.certificate_path) +
                "): Windows installs it only once that certificate is trusted on the machine, and until its "
                "certificate is trusted Windows refuses it as signed by an untrusted root. Trust it only on your "
                "own machines; a package given to others is signed by a certificate Windows already trusts, or "
                "attestation-signed through Microsoft's Hardware Dev Center. On your own machine, add --trust-signer to "
                "the line above: the installer then trusts that certificate first, and the package's removal "
                "(tavrin-install --remove) takes it out again.\n";
    else
        text += "The package is signed by your certificate (" + utf8(made.certificate_path) +
                "): Windows installs it where that certificate chains to a root it trusts.\n";
    return text;
}

} // namespace tavrin
