/*
 * Removing a package, as a user removes one: tavrin-install --remove NAME
 * (the published INF name) of a package just staged, against that
 * staging run itself (tavrin-install INF without a hardware id). Both are
 * one run of the installer through the command, with the same start, the
 * same pipe, the one-installer lock and the setup-log reader, so the
 * ratio is what taking a package out costs beside putting it in: the
 * staging has the command's package check, the three requests, the
 * restore-point setting, SetupCopyOEMInfW and the record; the removal
 * has the record looked up, the devices that use the package, the
 * package's uninstall and the record deleted. Wine's own newdev, no
 * stand-in: a staging does not update a driver. The installer's fixed
 * closing pause (1000 ms, for late log lines) is taken off both; staging
 * and removal alternate, RUNS times after a warm-up.
 *
 *   removal_bench.exe [RUNS]   (7)
 * Prints a table row; exit code 0, or 1 with the fault on stderr. Run it
 * through bench/run.
 */
#include "bench_package.h"
#include "bench_rows.h"
#include "command_run.h"

#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

using namespace tavrin;

namespace {

std::wstring bin_folder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

/* A timed run that must also leave the package recorded, or not. */
bool timed(const package_bench& bench, const std::wstring& arguments, const char* expected, bool recorded,
           std::vector<double>* times)
{
    if (!timed_package_run(bench, arguments, expected, times))
        return false;
    if (package_recorded(bench.package) != recorded) {
        (void)fprintf(stderr, "%s: after tavrin-install %ls the package is %s\n", bench.name, arguments.c_str(),
                recorded ? "not recorded" : "still recorded");
        return false;
    }
    return true;
}

bool measure(const package_bench& bench, int runs)
{
    std::vector<double> stagings, removals;
    const std::wstring stage = bench.package.inf_name, remove = L"--remove " + bench.package.inf_name;
    const char* const staged = "Staged as ";
    const char* const removed = "Removed the driver package ";
    bool ok = timed(bench, stage, staged, true, NULL) && timed(bench, remove, removed, false, NULL);
    for (int i = 0; ok && i < runs; i++)
        ok = timed(bench, stage, staged, true, &stagings) && timed(bench, remove, removed, false, &removals);
    if (!ok)
        return false;
    char figure[512];
    (void)snprintf(figure, sizeof figure,
                   "removing a package just staged (tavrin-install --remove NAME: the record, its devices, the "
                   "package out of the store), against the staging run itself (median wall times of %d less the "
                   "installer's 1000 ms pause, in turn)",
                   runs);
    print_ms_row(figure, removals, stagings);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? runs_argument(argv[1]) : 7;
    if (runs < 1) {
        (void)fprintf(stderr, "usage: removal_bench [RUNS]\n");
        return 2;
    }
    const std::wstring bin = bin_folder();
    package_bench bench;
    bench.name = "removal_bench";
    bench.command = bin + L"tavrin-install.exe";
    wchar_t full[MAX_PATH];
    GetFullPathNameW((bin + L"..\\bench-removal-work").c_str(), MAX_PATH, full, NULL);
    bench.work = full;
    CreateDirectoryW(bench.work.c_str(), NULL);
    /* A run cut short may have left the trust of its own package, whose
     * key was another: that package is cleared by its own names. */
    bench_package left;
    if (read_bench_package(bench.work + L"\\package", L"B101", &left))
        clear_bench_package(left);
    std::string error;
    bool ok = make_bench_package(bench.command, bench.work + L"\\package", L"B101", &bench.package, &error);
    /* Our thread joins the desktop, which keeps Wine's desktop process up
     * for every run, as on Windows (the installer's COM start needs it). */
    if (ok && GetDesktopWindow() == NULL)
        (void)fprintf(stderr, "removal_bench: cannot keep the desktop open (%lu)\n", GetLastError());
    if (ok) {
        ok = measure(bench, runs);
        clear_bench_package(bench.package);
    }
    if (!error.empty())
        (void)fprintf(stderr, "removal_bench: %s\n", error.c_str());
    return ok ? 0 : 1;
}
