/*
 * The catalog writer from the command line, for the test that verifies its
 * catalogs with osslsigncode (tests/catalog/catalog_writer_test.sh):
 *
 *   catalog_tool KEY.der CERT.cer PACKAGE.inf [--sha1]
 *
 * signs with the test's own key (tests/support/test_signer.h) and prints
 * the catalog's path, or why it was not made (exit status 1).
 */
#include "package/check/inf_catalog.h"
#include "test_signer.h"
#include "base/text.h"

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv)
{
    using namespace tavrin;
    if (argc < 4 || (argc == 5 && wcscmp(argv[4], L"--sha1") != 0) || argc > 5) {
        fputs("usage: catalog_tool KEY.der CERT.cer PACKAGE.inf [--sha1]\n", stderr);
        return 2;
    }
    signer s;
    std::string wrong = load_test_signer(argv[1], argv[2], &s);
    std::wstring written;
    if (wrong.empty())
        wrong = make_inf_catalog(argv[3], argc == 5 ? hash_algorithm::sha1 : hash_algorithm::sha256, s, &written);
    if (!wrong.empty()) {
        fprintf(stderr, "catalog_tool: %s\n", wrong.c_str());
        return 1;
    }
    printf("%s\n", utf8(written).c_str());
    return 0;
}
