/*
 * The package check's time on a package whose catalog covers 200 files
 * (bench/catalog_package.sh: 50 MiB of PE files). bench/run runs it in
 * turn with sha256sum of the same files, so that the load of a shared
 * machine falls on both alike, and prints the medians and their ratio.
 * The check reads and hashes each file once (the INF rules read the INF
 * besides), so the ratio says what reading through Wine, the INF rules and
 * the catalog's parsing add to plain hashing.
 *
 *   catalog_check_bench.exe PACKAGE\bench.inf
 *
 * Prints the seconds of one check after a first one that warms the
 * process (DLLs, the first calls); fails when the check does not pass the
 * package.
 */
#include "package/check/package_check.h"

#include <windows.h>
#include <stdio.h>
#include <vector>

using namespace tavrin;

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: catalog_check_bench PACKAGE\\bench.inf\n");
        return 2;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double seconds = 0;
    for (int i = 0; i < 2; i++) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        std::vector<package_finding> findings = check_package(argv[1], "");
        QueryPerformanceCounter(&end);
        for (const package_finding& f : findings) {
            if (f.severity == FINDING_ERROR) {
                fprintf(stderr, "the check refuses the bench package: %s\n", f.text.c_str());
                return 1;
            }
        }
        seconds = (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
    }
    printf("%.6f\n", seconds);
    return 0;
}
