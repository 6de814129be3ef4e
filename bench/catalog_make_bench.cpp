/*
 * Making a catalog of the benchmark package (bench/catalog_package.sh: 200
 * files, 50 MiB of PE files): the INF read as the check reads it, every
 * file hashed once (PE image hash or flat), the catalog encoded, signed and
 * written. bench/run runs it in turn with sha256sum of the same files.
 * The signer (a key of the package's own) is made before the clock starts:
 * its key is made once per catalog, whatever the number of files, and is
 * not what this figure is about.
 *
 *   catalog_make_bench.exe PACKAGE\bench.inf OUT.cat
 *
 * Prints the seconds of one catalog made after a first that warms the
 * process; the catalog goes to OUT.cat, not over the package's own (which
 * the check's benchmark reads).
 */
#include "package/check/inf_catalog.h"
#include "package/sign/self_signed.h"

#include <windows.h>
#include <stdio.h>

using namespace tavrin;

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: catalog_make_bench PACKAGE\\bench.inf OUT.cat\n");
        return 2;
    }
    signer s;
    std::string wrong;
    if (!make_self_signed_signer({"Tavrin", "Bench", "bench.cat"}, &s, &wrong)) {
        fprintf(stderr, "no signer: %s\n", wrong.c_str());
        return 1;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double seconds = 0;
    for (int i = 0; i < 2; i++) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        catalog_request request;
        wrong = inf_catalog_request(argv[1], hash_algorithm::sha256, &request);
        request.catalog_path = argv[2];
        if (wrong.empty())
            wrong = write_catalog(request, s);
        QueryPerformanceCounter(&end);
        if (!wrong.empty() || request.files.size() != 200) {
            fprintf(stderr, "the catalog was not made: %s (%u files)\n", wrong.c_str(), (unsigned)request.files.size());
            return 1;
        }
        seconds = (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
    }
    printf("%.6f\n", seconds);
    return 0;
}
