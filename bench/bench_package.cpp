/*
 * The bench's package: made by the command itself, as a user makes one;
 * the thumbprint read from its .cer with CryptoAPI; each run of the
 * command on it checked by its exit code and a line of its output. The stores and the
 * record are read and cleared in the registry, where the system registry
 * provider keeps them (under Wine, deleting through the system store
 * provider deletes nothing).
 */
#include "bench_package.h"

#include "command_run.h"

#include "base/owned_handles.h"

#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

#include <vector>

namespace tavrin {

static const wchar_t* const PACKAGES_KEY = L"Software\\Tavrin\\tavrin-installer\\Packages\\";
static const wchar_t* const STORES_KEY = L"Software\\Microsoft\\SystemCertificates\\";

static std::vector<BYTE> file_bytes(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    LARGE_INTEGER size;
    DWORD got = 0;
    if (file.valid() && GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 && size.QuadPart < 65536) {
        bytes.resize((size_t)size.QuadPart);
        if (!ReadFile(file.get(), bytes.data(), (DWORD)bytes.size(), &got, NULL) || got != bytes.size())
            bytes.clear();
    }
    return bytes;
}

/* The SHA-1 thumbprint of a DER certificate file, in upper-case hex as the
 * stores name their entries; "" when it is none. */
static std::wstring thumbprint_of(const std::wstring& cer)
{
    const std::vector<BYTE> der = file_bytes(cer);
    if (der.empty())
        return std::wstring();
    unique_cert_context cert(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size()));
    BYTE hash[20];
    DWORD size = sizeof hash;
    std::wstring hex;
    if (cert.valid() && CertGetCertificateContextProperty(cert.get(), CERT_SHA1_HASH_PROP_ID, hash, &size)) {
        for (DWORD i = 0; i < size; i++) {
            wchar_t two[3];
            (void)swprintf(two, 3, L"%02X", hash[i]);
            hex += two;
        }
    }
    return hex;
}

bool timed_package_run(const package_bench& bench, const std::wstring& arguments, const char* expected,
                       std::vector<double>* times)
{
    const command_result r = run_command(bench.command, arguments, bench.package.folder, bench.work + L"\\output.txt");
    if (!r.ran || r.exit_code != 0 || r.output.find(expected) == std::string::npos) {
        (void)fprintf(stderr, "%s: tavrin-install %ls: %s (exit code %lu)\n%s\n", bench.name, arguments.c_str(),
                r.ran ? "not the outcome expected" : r.error.c_str(), r.exit_code, r.output.c_str());
        return false;
    }
    if (times != NULL)
        times->push_back(r.wall_ms - INSTALLER_PAUSE_MS);
    return true;
}

bool read_bench_package(const std::wstring& folder, const wchar_t* pid, bench_package* package)
{
    wchar_t name[64];
    (void)swprintf(name, 64, L"winusb_1209_%ls_1_0_0_0", pid);
    for (wchar_t* c = name; *c != L'\0'; c++)
        *c = (wchar_t)towlower(*c);
    package->folder = folder;
    package->inf_name = std::wstring(name) + L".inf";
    package->hardware_id = std::wstring(L"USB\\VID_1209&PID_") + pid;
    package->thumbprint = thumbprint_of(folder + L"\\" + name + L".cer");
    return !package->thumbprint.empty();
}

bool make_bench_package(const std::wstring& command, const std::wstring& folder, const wchar_t* pid,
                        bench_package* package, std::string* error)
{
    CreateDirectoryW(folder.c_str(), NULL);
    const std::wstring arguments = L"--make-package \"" + folder + L"\" --replace --vid 1209 --pid " + pid +
                                   L" --device-name \"Tavrin Bench Device\" --vendor \"Tavrin Bench\"";
    const command_result r = run_command(command, arguments, L"", folder + L"-made.txt");
    DeleteFileW((folder + L"-made.txt").c_str());
    if (!r.ran || r.exit_code != 0) {
        *error = "tavrin-install --make-package failed: " + (r.ran ? r.output : r.error);
        return false;
    }
    if (!read_bench_package(folder, pid, package)) {
        *error = "the package made has no certificate to read";
        return false;
    }
    return true;
}

static bool key_exists(const std::wstring& path)
{
    unique_hkey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

static std::wstring store_entry(const bench_package& package, const wchar_t* store)
{
    return std::wstring(STORES_KEY) + store + L"\\Certificates\\" + package.thumbprint;
}

bool signer_trusted_in(const bench_package& package, const wchar_t* store)
{
    return key_exists(store_entry(package, store));
}

bool package_recorded(const bench_package& package)
{
    return key_exists(PACKAGES_KEY + package.inf_name);
}

void clear_bench_package(const bench_package& package)
{
    for (const wchar_t* store : {L"Root", L"TrustedPublisher"})
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, store_entry(package, store).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (PACKAGES_KEY + package.inf_name).c_str());
    wchar_t windows[MAX_PATH];
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    const std::wstring staged = std::wstring(windows) + L"\\inf\\" + package.inf_name;
    DeleteFileW(staged.c_str());
    DeleteFileW((staged.substr(0, staged.size() - 4) + L".pnf").c_str());
}

} // namespace tavrin
