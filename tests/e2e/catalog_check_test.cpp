/*
 * The catalog checked against the package's files, on packages whose
 * catalogs are made and signed for the test (tests/catalog/make_rows.sh:
 * make_catalog.py's member hashes, osslsigncode's signature, each row then
 * spoilt as it says) and on a real signed package.
 */
#include "package/catalog/catalog_verdicts.h"
#include "catalog_rows.h"
#include "e2e_support.h"
#include "package/check/package_check.h"
#include "test_catalog.h"
#include "base/text.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

std::wstring rows_dir()
{
    return bin_dir() + L"..\\catalog-rows\\";
}

struct expected_finding {
    std::string rule;
    std::string file;
    std::string says; /* a part of its text */
};

struct row_case {
    const char* row;
    std::vector<expected_finding> findings;
};

std::string render(const std::vector<catalog_finding>& findings)
{
    std::string out;
    for (const catalog_finding& f : findings)
        out += std::string(f.rule) + " [" + f.file + "] " + f.text + "\n";
    return out;
}

const char* const SIGNER = "the catalog pkg.cat is signed by CN=tavrin catalog test signer";

const std::string CHANGED = "the package was changed after it was signed, or ";
std::vector<row_case> row_cases()
{
    return {
        {"good-sha1", {{"catalog-signer", "", SIGNER}}},
        {"good-sha256", {{"catalog-signer", "", SIGNER}}},
        {"pe-signed-later", {{"catalog-signer", "", SIGNER}}},
        {"inf-edited",
         {{"catalog-signer", "", SIGNER},
          {"catalog-hash-missing", "pkg.inf", "the hash of pkg.inf is not in the catalog pkg.cat: " + CHANGED +
                                                  "pkg.inf is not the file that was signed (its file hash: SHA-256 "}}},
        {"pe-replaced",
         {{"catalog-signer", "", SIGNER},
          {"catalog-hash-missing", "tavrincat.sys", "(its PE image hash: SHA-256 "}}},
        {"not-in-catalog",
         {{"catalog-signer", "", SIGNER}, {"catalog-hash-missing", "tavrincat.sys", CHANGED}}},
        {"junk",
         {{"catalog-not-catalog", "", "the catalog pkg.cat is not a signed catalog (PKCS #7 signed data holding a "
                                      "certificate trust list of file hashes): it is not DER-encoded ASN.1 data"}}},
        {"unsigned", {{"catalog-unsigned", "", "the catalog pkg.cat has no signer: it was never signed"}}},
        {"body-changed",
         {{"catalog-body-changed", "", "the catalog pkg.cat was changed after it was signed: its SHA-256 digest is "},
          {"catalog-signer", "", SIGNER}}},
        {"signature-changed",
         {{"catalog-bad-signature", "", "the signature of the catalog pkg.cat does not verify with its signer's "
                                        "certificate"},
          {"catalog-signer", "", SIGNER}}},
    };
}

TEST(CatalogCheck, RowsMadeAndSignedForTheTest)
{
    for (const row_case& c : row_cases()) {
        SCOPED_TRACE(c.row);
        const std::wstring dir = rows_dir() + widen(c.row) + L"\\";
        ASSERT_TRUE(file_exists(dir + L"pkg.cat")) << "the catalog_rows fixture made no " << c.row;
        const std::vector<catalog_finding> got =
            check_catalog(dir + L"pkg.cat", "pkg.cat", {{"pkg.inf", dir + L"pkg.inf"}, {"tavrincat.sys", dir + L"tavrincat.sys"}});
        ASSERT_EQ(c.findings.size(), got.size()) << render(got);
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(c.findings[i].rule, got[i].rule) << render(got);
            EXPECT_EQ(c.findings[i].file, got[i].file) << render(got);
            EXPECT_NE(std::string::npos, got[i].text.find(c.findings[i].says)) << got[i].text;
        }
    }
}

/* A file that is not there is the INF rules' finding (file-absent), not
 * the catalog's; a catalog, or a file, that cannot be read is one of its
 * own. */
TEST(CatalogCheck, FilesAndCatalogsThatCannotBeRead)
{
    const std::wstring dir = rows_dir() + L"good-sha256\\";
    std::vector<catalog_finding> got =
        check_catalog(dir + L"pkg.cat", "pkg.cat", {{"pkg.inf", dir + L"pkg.inf"}, {"gone.sys", dir + L"gone.sys"}});
    ASSERT_EQ(1u, got.size()) << render(got);
    EXPECT_STREQ("catalog-signer", got[0].rule);

    got = check_catalog(dir + L"none.cat", "none.cat", {});
    ASSERT_EQ(1u, got.size()) << render(got);
    EXPECT_STREQ("catalog-unreadable", got[0].rule);
    EXPECT_EQ("the catalog none.cat cannot be read: File not found. (error 2)", got[0].text);

    /* Held open by another without sharing: there, but not readable. */
    HANDLE held = CreateFileW((dir + L"tavrincat.sys").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    got = check_catalog(dir + L"pkg.cat", "pkg.cat", {{"tavrincat.sys", dir + L"tavrincat.sys"}});
    CloseHandle(held);
    ASSERT_EQ(2u, got.size()) << render(got);
    EXPECT_STREQ("catalog-file-unreadable", got[1].rule);
    EXPECT_EQ("tavrincat.sys", got[1].file);
    EXPECT_NE(std::string::npos, got[1].text.find("the file tavrincat.sys cannot be read to compare it with the "
                                                  "catalog pkg.cat: ")) << got[1].text;
}

/* A file whose read ends short of its size without an error (a sysfs
 * file: 4096 bytes by its size, a few when read) is told as a file that
 * ended early, not with whatever error an earlier call left behind. */
TEST(CatalogCheck, CatalogShorterThanItsSizeIsToldAsEndedEarly)
{
    const std::wstring short_file = L"Z:\\sys\\devices\\system\\cpu\\online";
    if (GetFileAttributesW(short_file.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no sysfs on this machine";
    for (DWORD stale : {(DWORD)ERROR_SUCCESS, (DWORD)ERROR_ACCESS_DENIED, (DWORD)ERROR_ALREADY_EXISTS}) {
        SCOPED_TRACE(testing::Message() << "error " << stale << " left before the check");
        SetLastError(stale);
        std::vector<catalog_finding> got = check_catalog(short_file, "online.cat", {});
        ASSERT_EQ(1u, got.size()) << render(got);
        EXPECT_STREQ("catalog-unreadable", got[0].rule);
        EXPECT_EQ("the catalog online.cat cannot be read: " + system_error_text(ERROR_HANDLE_EOF), got[0].text);
    }
}

/* The same rows through the whole package check, as a parent gets it: the
 * catalog's findings on the INF's CatalogFile line or on the file's, and
 * nothing else to say about these packages. */
TEST(CatalogCheck, RowsThroughThePackageCheck)
{
    for (const row_case& c : row_cases()) {
        SCOPED_TRACE(c.row);
        const std::wstring dir = rows_dir() + widen(c.row) + L"\\";
        std::vector<std::string> want, got;
        for (const expected_finding& f : c.findings)
            want.push_back(f.rule + " " + (f.file.empty() ? "Version CatalogFile" : (f.file == "pkg.inf" ? " " : "SourceDisksFiles ") + f.file));
        std::string all;
        for (const package_finding& f : check_package(dir + L"pkg.inf", "")) {
            got.push_back(f.rule + " " + f.section + " " + f.key);
            all += f.rule + ": " + f.text + "\n";
        }
        EXPECT_EQ(want, got) << all;
    }
}

/* tavrin-install --check refuses a package changed after signing, and says
 * which rule in JSON. */
TEST(CatalogCheck, CommandRefusesAPackageChangedAfterSigning)
{
    const std::wstring dir = rows_dir() + L"inf-edited";
    const std::wstring exe = bin_dir() + L"tavrin-install.exe";
    HANDLE read_end, write_end;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process = {};
    std::wstring command = L"\"" + exe + L"\" --check --json pkg.inf";
    const BOOL started = CreateProcessW(exe.c_str(), &command[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL,
                                        dir.c_str(), &startup, &process);
    CloseHandle(write_end);
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, NULL) && got > 0)
        out.append(buffer, got);
    CloseHandle(read_end);
    ASSERT_TRUE(started);
    DWORD code = 0;
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(3u, code) << out;
    EXPECT_NE(std::string::npos, out.find("\"finding\":\"error\",\"rule\":\"catalog-hash-missing\",\"section\":null,"
                                          "\"key\":\"pkg.inf\"")) << out;
    EXPECT_NE(std::string::npos, out.find("\"rule\":\"catalog-signer\"")) << out;
}

/* The catalogs the INF rules' rows sign in their own process pass the
 * check as osslsigncode's do, and go stale as theirs do. */
TEST(CatalogCheck, CatalogsSignedInTheTestProcess)
{
    /* A folder of its own beside the rows. */
    const std::wstring dir = rows_dir() + L"in-process\\";
    CreateDirectoryW(dir.c_str(), NULL);
    CopyFileW((bin_dir() + L"samples\\tavrin-sample\\tavrin_sample.inf").c_str(), (dir + L"tavrin_sample.inf").c_str(),
              FALSE);
    CopyFileW((rows_dir() + L"good-sha256\\tavrincat.sys").c_str(), (dir + L"tavrincat.sys").c_str(), FALSE);
    const std::vector<catalog_file> files = {{"tavrin_sample.inf", dir + L"tavrin_sample.inf"},
                                             {"tavrincat.sys", dir + L"tavrincat.sys"}};
    std::string error;
    ASSERT_TRUE(write_test_catalog(dir + L"test.cat", {files[0].path, files[1].path}, &error)) << error;
    std::vector<catalog_finding> got = check_catalog(dir + L"test.cat", "test.cat", files);
    ASSERT_EQ(1u, got.size()) << render(got);
    EXPECT_EQ("the catalog test.cat is signed by CN=tavrin in-process test signer", got[0].text);

    write_text_file(files[0].path, read_text_file(files[0].path) + "; changed\r\n");
    got = check_catalog(dir + L"test.cat", "test.cat", files);
    ASSERT_EQ(2u, got.size()) << render(got);
    EXPECT_STREQ("catalog-hash-missing", got[1].rule);
    EXPECT_EQ("tavrin_sample.inf", got[1].file);
}

/* A vendor's real catalog: SHA-1 members, signed by Arduino LLC through a
 * COMODO chain with a timestamp, for Arduino's INF, which SparkFun changed
 * and shipped with the same catalog. */
TEST(CatalogCheck, RealSignedPackage)
{
    const std::wstring dir = rows_dir() + L"real\\sparkfun-samd\\";
    const std::vector<catalog_finding> got =
        check_catalog(dir + L"sparkfun.cat", "sparkfun.cat", {{"sparkfun.inf", dir + L"sparkfun.inf"}});
    ASSERT_EQ(2u, got.size()) << render(got);
    EXPECT_STREQ("catalog-signer", got[0].rule);
    EXPECT_NE(std::string::npos, got[0].text.find("O=Arduino LLC, CN=Arduino LLC")) << got[0].text;
    EXPECT_STREQ("catalog-hash-missing", got[1].rule);
    EXPECT_NE(std::string::npos, got[1].text.find("SHA-1 8f22daaff1b537b85ce8aef0f3c651d9ccb41acf")) << got[1].text;
}

} // namespace

std::set<std::string> catalog_rules_with_rows()
{
    std::set<std::string> rules = {"catalog-unreadable", "catalog-file-unreadable"}; /* FilesAndCatalogsThatCannotBeRead */
    for (const row_case& c : row_cases())
        for (const expected_finding& f : c.findings)
            rules.insert(f.rule);
    return rules;
}
