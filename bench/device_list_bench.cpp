/*
 * Listing the USB devices with tavrin-install, as a user runs it: --list
 * and --list --json, on 1 device and on 64 device nodes (single and
 * composite devices, most with a driver: bench_devices.h) that the bench
 * puts into the prefix, against the same command's --version, which is
 * what starting it under Wine costs. The three run in turn, RUNS times
 * each after a warm-up, each round starting with the next, so that the
 * load of a shared machine falls on all alike; each run's output is
 * checked to hold every device made. Prints
 * table rows; run it through bench/run.
 *
 *   device_list_bench.exe [RUNS]   the rows (RUNS 7); the devices are
 *                                  removed at the end
 *   device_list_bench.exe --remove only removes the bench's devices (left
 *                                  by a run that was cut short)
 * Exit code 0, or 1 with the fault on stderr.
 */
#include "bench_devices.h"
#include "bench_rows.h"
#include "command_run.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

using namespace tavrin;

namespace {

const size_t DEVICE_COUNTS[] = {1, BENCH_DEVICES_MAX};

struct listing_kind {
    const wchar_t* arguments;
    const char* shown; /* in the row's text */
};
const listing_kind PLAIN = {L"--list", "--list"};
const listing_kind JSON = {L"--list --json", "--list --json"};
const listing_kind VERSION = {L"--version", "--version"};

/* The command and the file its output goes to. */
struct listing_run {
    std::wstring command, output;
};

std::wstring bin_folder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

/* What a run of kind must have written for count devices. */
std::string expected_text(const listing_kind& kind, size_t count)
{
    char text[64];
    if (&kind == &VERSION)
        return "tavrin-install ";
    if (&kind == &JSON)
        (void)snprintf(text, sizeof text, "\"devices\":%zu,", count);
    else
        (void)snprintf(text, sizeof text, "%zu USB device%s attached.", count, count == 1 ? "" : "s");
    return text;
}

/* One timed run, added to times; false (said on stderr) when it failed or
 * did not list every device. */
bool timed(const listing_run& run, const listing_kind& kind, size_t count, std::vector<double>* times)
{
    command_result r = run_command(run.command, kind.arguments, L"", run.output);
    if (!r.ran || r.exit_code != 0 || r.output.find(expected_text(kind, count)) == std::string::npos) {
        (void)fprintf(stderr, "device_list_bench: tavrin-install %ls with %zu devices: %s (exit code %lu)\n%s\n",
                kind.arguments, count, r.ran ? "not the output expected" : r.error.c_str(), r.exit_code,
                r.output.c_str());
        return false;
    }
    if (times != NULL)
        times->push_back(r.wall_ms);
    return true;
}

/* The rows of one device count; false when a run failed. */
bool measure(const listing_run& run, size_t count, int runs)
{
    std::string error;
    if (!make_bench_devices(count, &error)) {
        (void)fprintf(stderr, "device_list_bench: %s\n", error.c_str());
        return false;
    }
    std::vector<double> plain, json, started;
    const listing_kind* const kinds[] = {&PLAIN, &JSON, &VERSION};
    std::vector<double>* const times[] = {&plain, &json, &started};
    bool ok = true;
    for (const listing_kind* kind : kinds)
        ok = ok && timed(run, *kind, count, NULL);
    /* Each round starts with the next kind, so that none is always the one
     * run right after another's end. */
    for (int i = 0; ok && i < runs; i++)
        for (int k = 0; ok && k < 3; k++)
            ok = timed(run, *kinds[(i + k) % 3], count, times[(i + k) % 3]);
    if (!ok)
        return false;
    const std::string devices = bench_devices_text(count);
    for (const listing_kind* kind : {&PLAIN, &JSON}) {
        char figure[512];
        (void)snprintf(figure, sizeof figure,
                       "listing the USB devices, %s (tavrin-install %s), against its --version (median wall times "
                       "of %d, in turn)",
                       devices.c_str(), kind->shown, runs);
        print_ms_row(figure, kind == &PLAIN ? plain : json, started);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool remove_only = argc == 2 && strcmp(argv[1], "--remove") == 0;
    const int runs = argc > 1 && !remove_only ? runs_argument(argv[1]) : 7;
    if (runs < 1) {
        (void)fprintf(stderr, "usage: device_list_bench [RUNS] | --remove\n");
        return 2;
    }
    const std::wstring bin = bin_folder();
    const listing_run run = {bin + L"tavrin-install.exe", bin + L"..\\bench-device-list.txt"};
    std::string error;
    bool ok = remove_bench_devices(&error);
    for (size_t i = 0; ok && !remove_only && i < sizeof DEVICE_COUNTS / sizeof DEVICE_COUNTS[0]; i++)
        ok = measure(run, DEVICE_COUNTS[i], runs);
    /* Whatever happened, the prefix keeps none of the bench's devices. */
    std::string left;
    if (!remove_bench_devices(&left)) {
        (void)fprintf(stderr, "device_list_bench: a device of the bench stays in the prefix: %s\n", left.c_str());
        ok = false;
    }
    if (!error.empty())
        (void)fprintf(stderr, "device_list_bench: %s\n", error.c_str());
    DeleteFileW(run.output.c_str());
    return ok ? 0 : 1;
}
