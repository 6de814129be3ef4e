/*
 * The package check's time on a package whose catalog covers 200 files
 * (bench/catalog_package.sh: 50 MiB of PE files), against sha256sum of
 * the same files timed by bench/run in the same run. The check reads and
 * hashes each file once (the INF rules read the INF besides), so the ratio
 * says what reading it through Wine and parsing add to plain hashing.
 *
 *   catalog_check_bench.exe PACKAGE\bench.inf RUNS SHA256SUM_SECONDS
 *
 * Prints one table row (median of RUNS after one warm-up run) and fails
 * when the check does not pass the package.
 */
#include "package_check.h"

#include <windows.h>
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <vector>

using namespace tavrin;

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: catalog_check_bench PACKAGE\\bench.inf RUNS SHA256SUM_SECONDS\n");
        return 2;
    }
    const std::wstring inf = argv[1];
    const int runs = _wtoi(argv[2]);
    const double baseline = _wtof(argv[3]);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> times;
    for (int i = 0; i <= runs; i++) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        std::vector<package_finding> findings = check_package(inf, "");
        QueryPerformanceCounter(&end);
        for (const package_finding& f : findings) {
            if (f.severity == FINDING_ERROR) {
                fprintf(stderr, "the check refuses the bench package: %s\n", f.text.c_str());
                return 1;
            }
        }
        if (i > 0) /* the first run only warms the file cache */
            times.push_back((double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart);
    }
    std::sort(times.begin(), times.end());
    const double check = times[times.size() / 2];
    printf("| package check, 200 files with 50 MiB of PE files in its catalog, against sha256sum of them "
           "(median of %d) | %.3f s | %.3f s | %.2f | |\n",
           runs, check, baseline, check / baseline);
    return 0;
}
