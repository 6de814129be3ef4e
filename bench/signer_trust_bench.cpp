/*
 * Trusting a package's own signer, as a user asks for it: tavrin-install
 * --trust-signer --hardware-id ID on a package made by --make-package
 * (self-signed, its .cer beside the catalog), against the same
 * installation without --trust-signer. What the option adds is the
 * installer's checks of the catalog's one signer and the .cer, the writes
 * to the machine's Root and TrustedPublisher stores and the signer in the
 * package's record. The driver update is the stand-in newdev's, which
 * returns at once (in System32 for the installer alone, as the run
 * overhead's bench has it, and put back at the end). After each
 * installation tavrin-install --remove takes the package out again, with
 * the trust it brought, so every installation starts from the same
 * machine; those removals are the second row, the one that untrusts
 * against the one that has nothing to untrust. The installer's fixed
 * closing pause (1000 ms, for late log lines) is taken off every time.
 * The sides alternate which goes first, RUNS times after a warm-up.
 *
 *   signer_trust_bench.exe [RUNS]   (7)
 * Prints table rows; exit code 0, or 1 with the fault on stderr. Run it
 * through bench/run.
 */
#include "bench_package.h"
#include "bench_rows.h"
#include "command_run.h"
#include "../tests/stand-ins/system32_standin.h"

#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

using namespace tavrin;

namespace {

struct installed_times {
    std::vector<double> installs, removals;
};

std::wstring bin_folder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

bool trusted_anywhere(const bench_package& package)
{
    return signer_trusted_in(package, L"Root") || signer_trusted_in(package, L"TrustedPublisher");
}

/* An installation, trusting the signer or not, and the removal after it;
 * false when either failed or left the machine otherwise than expected. */
bool install_and_remove(const package_bench& bench, bool trust, installed_times* times)
{
    const bench_package& package = bench.package;
    const std::wstring install = (trust ? L"--trust-signer " : L"") + std::wstring(L"--hardware-id \"") +
                                 package.hardware_id + L"\" " + package.inf_name;
    if (!timed_package_run(bench, install,
                           trust ? "is now trusted in the machine's TrustedPublisher store" : "Installed the driver",
                           times != NULL ? &times->installs : NULL))
        return false;
    if (trust != signer_trusted_in(package, L"Root") || trust != signer_trusted_in(package, L"TrustedPublisher") ||
        !package_recorded(package)) {
        (void)fprintf(stderr, "%s: after the installation%s the stores or the record are not as expected\n", bench.name,
                trust ? " with --trust-signer" : "");
        return false;
    }
    if (!timed_package_run(bench, L"--remove " + package.inf_name,
                           trust ? "is no longer trusted" : "Removed the driver package",
                           times != NULL ? &times->removals : NULL))
        return false;
    if (trusted_anywhere(package) || package_recorded(package)) {
        (void)fprintf(stderr, "%s: the removal left the trust or the record\n", bench.name);
        return false;
    }
    return true;
}

bool measure(const package_bench& bench, int runs)
{
    installed_times trusted, plain;
    bool ok = install_and_remove(bench, false, NULL) && install_and_remove(bench, true, NULL);
    for (int i = 0; ok && i < runs; i++) {
        const bool trust_first = i % 2 == 1;
        ok = install_and_remove(bench, trust_first, trust_first ? &trusted : &plain) &&
             install_and_remove(bench, !trust_first, trust_first ? &plain : &trusted);
    }
    if (!ok)
        return false;
    char figure[512];
    (void)snprintf(figure, sizeof figure,
                   "installing a package made by --make-package with --trust-signer (its one signer and .cer "
                   "checked, Root and TrustedPublisher written, recorded), against the same installation without "
                   "it (stand-in newdev; median wall times of %d less the installer's 1000 ms pause, in turn)",
                   runs);
    print_ms_row(figure, trusted.installs, plain.installs);
    (void)snprintf(figure, sizeof figure,
                   "removing that package with the trust it brought (tavrin-install --remove: out of both stores), "
                   "against removing it installed without (medians of %d, less the pause, in turn)",
                   runs);
    print_ms_row(figure, trusted.removals, plain.removals);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? runs_argument(argv[1]) : 7;
    if (runs < 1) {
        (void)fprintf(stderr, "usage: signer_trust_bench [RUNS]\n");
        return 2;
    }
    const std::wstring bin = bin_folder();
    package_bench bench;
    bench.name = "signer_trust_bench";
    bench.command = bin + L"tavrin-install.exe";
    wchar_t full[MAX_PATH];
    GetFullPathNameW((bin + L"..\\bench-trust-work").c_str(), MAX_PATH, full, NULL);
    bench.work = full;
    CreateDirectoryW(bench.work.c_str(), NULL);
    /* Where the run overhead's bench saves System32's own newdev too, so
     * that each puts back what a run of the other cut short left. */
    GetFullPathNameW((bin + L"..\\bench-work\\system32-saved").c_str(), MAX_PATH, full, NULL);
    const std::wstring saved = full;
    CreateDirectoryW((bin + L"..\\bench-work").c_str(), NULL);
    restore_system32(saved);
    /* A run cut short may have left the trust of its own package, whose
     * key was another: that package is cleared by its own names. */
    bench_package left;
    if (read_bench_package(bench.work + L"\\package", L"B100", &left))
        clear_bench_package(left);
    std::string error;
    bool ok = make_bench_package(bench.command, bench.work + L"\\package", L"B100", &bench.package, &error);
    if (ok && !place_system32_standin(bin + L"stand-ins\\standin_newdev.dll", L"newdev.dll", saved)) {
        error = "cannot put the stand-in newdev into System32";
        ok = false;
    }
    SetEnvironmentVariableW(L"TAVRIN_NEWDEV", L"result=1");
    /* Our thread joins the desktop, which keeps Wine's desktop process up
     * for every run, as on Windows (the installer's COM start needs it). */
    if (ok && GetDesktopWindow() == NULL)
        (void)fprintf(stderr, "signer_trust_bench: cannot keep the desktop open (%lu)\n", GetLastError());
    if (ok) {
        ok = measure(bench, runs);
        clear_bench_package(bench.package);
    }
    if (!restore_system32(saved)) {
        (void)fprintf(stderr, "signer_trust_bench: System32's own newdev.dll could not be put back from %ls\n",
                saved.c_str());
        ok = false;
    }
    if (!error.empty())
        (void)fprintf(stderr, "signer_trust_bench: %s\n", error.c_str());
    return ok ? 0 : 1;
}
