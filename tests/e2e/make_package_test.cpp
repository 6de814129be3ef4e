/*
 * Making a WinUSB package, as an application and a user meet it: through
 * the C++ face over the C interface (a row per field refused, and nothing
 * written for any of them; a folder that holds a package; replacing it),
 * packages with hostile and non-ASCII texts that the package check passes
 * without an error or a warning, and tavrin-install --make-package for
 * VID 1209 / PID 0001, whose package the installer then stages.
 */
#include "e2e_support.h"
#include "program_run.h"

#include "package/build/make_package.h"
#include "package/sign/self_signed.h"

#include <tavrin/parent.h>
#include <tavrin/parent.hpp>

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using tavrin::parent::package_options;
using tavrin::parent::package_outcome;

package_options sample_options(const std::wstring& folder)
{
    package_options o;
    o.folder = narrow(folder);
    o.vid = "1209";
    o.pid = "0001";
    o.device_name = "Tavrin Sample Device";
    o.vendor = "Tavrin Test Vendor";
    return o;
}

/* The names in folder, "" for none; "<none>" when it does not exist. */
std::vector<std::string> names_in(const std::wstring& folder)
{
    // The names stay in the order the file system lists them, with no sorting here. A test that
    // compares them with a fixed list, as MakesAPackageThatTheCheckPasses does, leans on that
    // order.
    std::vector<std::string> names;
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {"<none>"};
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = data.cFileName;
        // Windows lists these two entries in ordinary folders, so without the test an empty folder
        // would not give an empty list.
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

/* The package check's errors and warnings of the INF, as "rule: text". */
std::vector<std::string> faults_of(const std::string& inf, const std::string& hardware_id)
{
    tavrin::parent::options o;
    o.inf_path = inf;
    o.hardware_id = hardware_id;
    std::vector<std::string> faults;
    // The check itself must report 0. If it does not, the calling test fails here but still gets
    // the findings collected so far. Informational findings are dropped, so an empty list means no
    // error and no warning, not that the check had nothing to say.
    EXPECT_EQ(0, tavrin::parent::check_package(o, [&faults](const tavrin::parent::finding& f) {
        if (f.severity != TAVRIN_FINDING_INFO)
            faults.push_back(f.rule + ": " + f.text);
    }));
    return faults;
}

// Accepts the braced form with 8-4-4-4-12 hexadecimal digits, in upper or lower case.
bool is_guid(const std::string& g)
{
    // The length is tested first, so that the indexes up to 37 below stay inside the text: 36
    // characters of digits and dashes plus two braces make 38.
    if (g.size() != 38 || g[0] != '{' || g[37] != '}')
        return false;
    // With the brace at 0, the first 8 digits take 1 to 8, so the dashes fall at 9, 14, 19 and 24,
    // and the last 12 digits take 25 to 36. The cast keeps a byte above 0x7F from reaching
    // isxdigit as a negative number, which is undefined.
    for (size_t i = 1; i < 37; i++)
        if ((i == 9 || i == 14 || i == 19 || i == 24) ? g[i] != '-' : !isxdigit((unsigned char)g[i]))
            return false;
    return true;
}

struct refusal_row {
    const char* what;
    // A plain function pointer, so a row's lambda can capture nothing: whatever it changes must
    // come from the options it is handed.
    void (*change)(package_options*);
    const char* field;
    const char* error_part;
};

TEST(MakePackage, RefusesEachFieldAndWritesNothing)
{
    // Each row spoils one field of options that are otherwise good, so a refusal can only come
    // from that field. The limits are hit just past the edge where there is one: 256 characters
    // against 255 allowed. The vendor with a NUL is built with its length, 3, since a std::string
    // made from the bare literal would end at the NUL and hold a valid "V".
    const refusal_row rows[] = {
        {"vid", [](package_options* o) { o->vid = "12G9"; }, "vid", "the vendor id must be 4 hexadecimal digits"},
        {"pid", [](package_options* o) { o->pid = "01"; }, "pid", "the product id must be 4 hexadecimal digits"},
        {"mi", [](package_options* o) { o->mi = "1"; }, "mi", "the interface number must be 2 hexadecimal digits"},
        {"device name with a line end", [](package_options* o) { o->device_name = "A\r\n[Strings]"; }, "device-name",
         "the device name holds a line end at character 2"},
        {"device name too long", [](package_options* o) { o->device_name = std::string(256, 'n'); }, "device-name",
         "at most 255"},
        {"vendor with a control character", [](package_options* o) { o->vendor = "V\x1b[0m"; }, "vendor",
         "the vendor holds a control character"},
        {"vendor empty", [](package_options* o) { o->vendor = ""; }, "vendor", "the vendor is empty"},
        {"vendor with a NUL", [](package_options* o) { o->vendor = std::string("V\0W", 3); }, "vendor",
         "holds a NUL character"},
        {"interface GUID", [](package_options* o) { o->interface_guid = "{1234}"; }, "interface-guid",
         "the interface GUID must be {8-4-4-4-12}"},
        {"driver version", [](package_options* o) { o->driver_version = "1.0.0.70000"; }, "driver-version",
         "each 0 to 65535"},
        {"folder empty", [](package_options* o) { o->folder = ""; }, "folder", "must be a path"},
        {"signer", [](package_options* o) { o->signer = "token:1"; }, "signer", "the signer is not one: "},
    };
    e2e_case c = prepare_case();
    for (const refusal_row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring folder = c.dir + L"\\made";
        package_options o = sample_options(folder);
        row.change(&o);
        const package_outcome out = tavrin::parent::make_package(o);
        EXPECT_FALSE(out.made);
        EXPECT_TRUE(out.usage_error);
        EXPECT_FALSE(out.check_refused);
        // The whole list of fields is compared, not searched, so a second field wrongly blamed
        // would fail the row.
        EXPECT_EQ(row.field, out.fields);
        EXPECT_NE(std::string::npos, out.error.find(row.error_part)) << out.error;
        EXPECT_EQ(std::vector<std::string>{"<none>"}, names_in(folder)) << "nothing written";
        EXPECT_EQ("", out.inf_path);
    }

    /* Every field at fault at once: each told, one per line. */
    package_options o = sample_options(c.dir + L"\\made");
    o.vid = "x";
    o.pid = "y";
    o.vendor = "";
    const package_outcome out = tavrin::parent::make_package(o);
    EXPECT_EQ("vid,pid,vendor", out.fields);
    // Lines are counted as line ends plus one: three messages are parted by two line ends. A line
    // end after the last message would make this 4 and fail.
    EXPECT_EQ(3u, (size_t)std::count(out.error.begin(), out.error.end(), '\n') + 1) << out.error;
}

TEST(MakePackage, RefusesAFolderWithAPackageUnlessReplacing)
{
    e2e_case c = prepare_case();
    /* the case's package folder holds the sample package */
    const std::vector<std::string> before = names_in(c.package);
    // Only the folder is at fault in these options, so the refusal is about what the folder holds.
    package_options o = sample_options(c.package);
    package_outcome out = tavrin::parent::make_package(o);
    EXPECT_FALSE(out.made);
    EXPECT_TRUE(out.usage_error);
    EXPECT_EQ("folder", out.fields);
    EXPECT_NE(std::string::npos, out.error.find("already holds a package (tavrin_sample.inf)")) << out.error;
    // Compares names only, which shows that no file was added or taken away.
    EXPECT_EQ(before, names_in(c.package));

    /* A file where the folder would be. */
    write_text_file(c.dir + L"\\a-file", "x");
    o = sample_options(c.dir + L"\\a-file");
    out = tavrin::parent::make_package(o);
    EXPECT_EQ("folder", out.fields);
    EXPECT_NE(std::string::npos, out.error.find("is a file, not a folder")) << out.error;

    /* Replacing: made beside the sample, which is left as it was. */
    o = sample_options(c.package);
    // From here on replace stays set in o, and the second making below relies on it as well.
    o.replace = true;
    out = tavrin::parent::make_package(o);
    ASSERT_TRUE(out.made) << out.error;
    EXPECT_EQ(read_text_file(bin_dir() + L"samples\\tavrin-sample\\tavrin_sample.inf"),
              read_text_file(c.package + L"\\tavrin_sample.inf"));
    // The three files made, .inf, .cat and .cer, stand beside the two of the sample package.
    EXPECT_EQ(5u, names_in(c.package).size());
    EXPECT_EQ(std::vector<std::string>{}, faults_of(out.inf_path, out.hardware_id));

    /* The same device and version again: its own files replaced, with the GUID given. */
    const std::string guid = "{0C4F3E35-2B1D-4A6E-9F10-3B2A1C0D9E8F}";
    // Vendor and product id and version are unchanged, so the file names come out the same as
    // before. Only the GUID differs, which lets the INF's text prove that the file was written
    // anew.
    o.interface_guid = guid;
    const package_outcome again = tavrin::parent::make_package(o);
    ASSERT_TRUE(again.made) << again.error;
    EXPECT_EQ(out.inf_path, again.inf_path);
    EXPECT_EQ(guid, again.interface_guid);
    EXPECT_FALSE(again.new_interface_guid);
    EXPECT_NE(std::string::npos, read_text_file(widen(again.inf_path)).find("0x10000,\"" + guid + "\""));
    // Still five: the three files were overwritten under their own names and not added a second
    // time.
    EXPECT_EQ(5u, names_in(c.package).size());
    EXPECT_EQ(std::vector<std::string>{}, faults_of(again.inf_path, again.hardware_id));
}

TEST(MakePackage, MakesAPackageThatTheCheckPasses)
{
    e2e_case c = prepare_case();
    // Two levels below the case's folder, neither of them made here, so make_package has to create
    // the parent folder as well.
    const std::wstring folder = c.dir + L"\\new\\widget";
    const package_outcome out = tavrin::parent::make_package(sample_options(folder));
    ASSERT_TRUE(out.made) << out.error;
    EXPECT_FALSE(out.usage_error);
    EXPECT_EQ("", out.error);
    const std::string base = narrow(folder) + "\\winusb_1209_0001_1_0_0_0";
    EXPECT_EQ(base + ".inf", out.inf_path);
    EXPECT_EQ(base + ".cat", out.catalog_path);
    EXPECT_EQ(base + ".cer", out.certificate_path);
    EXPECT_EQ((std::vector<std::string>{"winusb_1209_0001_1_0_0_0.cat", "winusb_1209_0001_1_0_0_0.cer",
                                        "winusb_1209_0001_1_0_0_0.inf"}),
              names_in(folder));
    EXPECT_EQ("USB\\VID_1209&PID_0001", out.hardware_id);
    EXPECT_TRUE(is_guid(out.interface_guid)) << out.interface_guid;
    EXPECT_TRUE(out.new_interface_guid);
    EXPECT_TRUE(out.self_signed);
    EXPECT_EQ(std::vector<std::string>{}, faults_of(out.inf_path, out.hardware_id));

    const std::string inf = read_text_file(widen(out.inf_path));
    // Position 0 is what rules out a byte order mark: with one in front, the same text would be
    // found at 2 or 3.
    EXPECT_EQ(0u, inf.find("; WinUSB package for USB\\VID_1209&PID_0001")) << "ASCII, no byte order mark";
    EXPECT_NE(std::string::npos, inf.find("CatalogFile = winusb_1209_0001_1_0_0_0.cat\r\n"));
    SYSTEMTIME now;
    GetLocalTime(&now);
    char driver_ver[64];
    // The INF wants the month first, then the day, two digits each, then the year. The date
    // expected is the local one, not UTC.
    snprintf(driver_ver, sizeof driver_ver, "DriverVer   = %02u/%02u/%04u,1.0.0.0\r\n", now.wMonth, now.wDay, now.wYear);
    EXPECT_NE(std::string::npos, inf.find(driver_ver)) << inf;
    EXPECT_NE(std::string::npos, inf.find("0x10000,\"" + out.interface_guid + "\""));

    /* The next steps: install with tavrin-install; trust before Windows takes it. */
    EXPECT_NE(std::string::npos,
              out.next_steps.find("tavrin-install \"" + out.inf_path + "\" --hardware-id \"USB\\VID_1209&PID_0001\""))
        << out.next_steps;
    EXPECT_NE(std::string::npos, out.next_steps.find("until its certificate is trusted")) << out.next_steps;
    EXPECT_NE(std::string::npos, out.next_steps.find("add --trust-signer to the line above")) << out.next_steps;

    /* Another version is another package, beside it only with replace. */
    package_options o = sample_options(folder);
    o.driver_version = "1.0.0.1";
    EXPECT_FALSE(tavrin::parent::make_package(o).made);
    o.replace = true;
    const package_outcome next = tavrin::parent::make_package(o);
    ASSERT_TRUE(next.made) << next.error;
    // The last 7 characters of base are its version, "1_0_0_0". Cutting them leaves
    // "winusb_1209_0001_" at the end, to which the new version is added.
    EXPECT_EQ(base.substr(0, base.size() - 7) + "1_0_0_1.inf", next.inf_path);
    EXPECT_NE(out.interface_guid, next.interface_guid) << "a new GUID each time none is given";
}

TEST(MakePackage, HostileAndNonAsciiTextsMakeSoundPackages)
{
    struct text_row {
        const char* what;
        std::string device_name, vendor, mi;
        // Whether the INF is expected to be written as UTF-16, which the rows ask for as soon as a
        // text goes beyond ASCII.
        bool utf16;
    };
    // The ASCII rows use characters that mean something in an INF: a quote ends a string, percent
    // signs enclose the name of a string, a semicolon begins a comment and brackets a section.
    // Copied unescaped, they could cut a text short or add directives of their own. The last two
    // rows cover two-byte UTF-8 letters and a character that needs a surrogate pair in UTF-16.
    const text_row rows[] = {
        {"quotes", "The \"Quoted\" Device \"", "\"Vendor\"", "", false},
        {"percent signs", "100% %DeviceName% %%", "%ProviderName%", "", false},
        {"semicolons and brackets", "; comment [Strings] [Version]", "A [Device_Install] B ;", "", false},
        {"directives", "X\" , AddReg = Evil\" ; \"", "= Include=usbser.inf", "", false},
        {"one function", "Function 2", "Vendor", "02", false},
        {"Cyrillic", "\xD0\xA3\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD1\x81\xD1\x82\xD0\xB2\xD0\xBE",
         "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB8\xD0\xB7\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C", "",
         true},
        {"beyond the BMP", "Plug \xF0\x9F\x94\x8C \"x\"", "V\xC3\xA9ndor", "", true},
    };
    e2e_case c = prepare_case();
    int n = 0;
    for (const text_row& row : rows) {
        SCOPED_TRACE(row.what);
        // A folder for each row, since a second package in the same one would be refused without
        // replace.
        const std::wstring folder = c.dir + L"\\p" + std::to_wstring(n++);
        package_options o = sample_options(folder);
        o.device_name = row.device_name;
        o.vendor = row.vendor;
        o.mi = row.mi;
        const package_outcome out = tavrin::parent::make_package(o);
        ASSERT_TRUE(out.made) << out.error;
        EXPECT_EQ(row.mi.empty() ? "USB\\VID_1209&PID_0001" : "USB\\VID_1209&PID_0001&MI_" + row.mi, out.hardware_id);
        const std::string inf = read_text_file(widen(out.inf_path));
        // FF FE is the byte order mark of little-endian UTF-16. The comparison works both ways:
        // the mark must be there for the non-ASCII rows and absent for the others.
        EXPECT_EQ(row.utf16, inf.compare(0, 2, "\xFF\xFE") == 0);
        EXPECT_EQ(std::vector<std::string>{}, faults_of(out.inf_path, out.hardware_id));
    }
}

/* A package the check refuses is not kept: a signer whose signatures do
 * not verify, as a broken token or a wrong key would give. */
TEST(MakePackage, TakesAwayWhatTheCheckRefuses)
{
    e2e_case c = prepare_case();
    tavrin::signer real;
    std::string why;
    ASSERT_TRUE(tavrin::make_self_signed_signer({"Tavrin Test Vendor", "Tavrin Sample Device", "x.cat"}, &real, &why))
        << why;
    tavrin::signer spoilt;
    // The certificate is the genuine one, so the only thing wrong with the package is the
    // signature itself.
    spoilt.certificate = real.certificate;
    // The real signer is captured by value, so the lambda holds its own copy and does not depend
    // on the local variable.
    spoilt.sign = [real](tavrin::hash_algorithm algorithm, const std::string& digest, std::string* error) {
        // Signs properly first, then flips the lowest bit of the middle byte: of 256 bytes, byte
        // 128 changes. The length stays right, so the signature still looks whole and fails only
        // when verified. An empty signature is passed on untouched, as it has no byte to flip.
        std::string signature = real.sign(algorithm, digest, error);
        if (!signature.empty())
            signature[signature.size() / 2] ^= 0x01;
        return signature;
    };
    tavrin::package_request request;
    request.folder = c.dir + L"\\spoilt";
    request.device.vid = "1209";
    request.device.pid = "0001";
    request.device.device_name = "Tavrin Sample Device";
    request.device.vendor = "Tavrin Test Vendor";
    // The request keeps only a pointer, so spoilt must outlive the call below.
    request.signer = &spoilt;
    // Calls the library's inner make_package, not the parent interface: there the signer is given
    // as text, and a signer object like this one could not be handed over.
    const tavrin::package_outcome out = tavrin::make_package(request);
    // No field is blamed: the request was good, and the refusal comes from the check run on the
    // finished package.
    EXPECT_TRUE(out.faults.empty());
    EXPECT_NE(std::string::npos, out.error.find("the package check refused the package made (error "
                                                "catalog-bad-signature: "))
        << out.error;
    // An assertion that ends the test, because the next line reads the first finding.
    ASSERT_FALSE(out.check_findings.empty());
    EXPECT_EQ("catalog-bad-signature", out.check_findings[0].rule);
    EXPECT_EQ(std::vector<std::string>{}, names_in(c.dir + L"\\spoilt")) << "nothing of it kept";
}

TEST(MakePackage, CInterfaceRefusesWhatItCannotRead)
{
    tavrin_package_outcome out;
    tavrin_package_outcome_init(&out, sizeof out);
    EXPECT_EQ(0, tavrin_make_package(NULL, &out));
    EXPECT_EQ(1, out.usage_error);
    EXPECT_STREQ("options", out.fields);

    tavrin_package_options o;
    // The size given ends where vendor begins, as from a caller whose structure lacks that field.
    // Options too short for a required field are refused as a whole, under the name "options".
    tavrin_package_options_init(&o, offsetof(tavrin_package_options, vendor));
    tavrin_package_outcome_init(&out, sizeof out);
    EXPECT_EQ(0, tavrin_make_package(&o, &out));
    EXPECT_STREQ("options", out.fields);

    tavrin_package_options_init(&o, sizeof o);
    // Cleared first, so that the code read afterwards was set by this call and is not left over
    // from an earlier one.
    SetLastError(0);
    // Without an outcome there is nowhere to put an error text, so the refusal is told through the
    // last error instead.
    EXPECT_EQ(0, tavrin_make_package(&o, NULL));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    // An outcome that ends before its error field could not carry the message either, so it is
    // treated like a missing one.
    out.size = offsetof(tavrin_package_outcome, error);
    SetLastError(0);
    EXPECT_EQ(0, tavrin_make_package(&o, &out));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());

    /* An outcome of a caller that knows only its first fields is filled
     * that far, and no further. */
    e2e_case c = prepare_case();
    const std::string folder = narrow(c.dir + L"\\small");
    // The options hold bare pointers. The std::string behind this one is a named local so that it
    // lives until the call is over.
    o.folder = folder.c_str();
    o.vid = "1209";
    o.pid = "0001";
    o.device_name = "Device";
    o.vendor = "Vendor";
    // The guard puts room behind the structure, so a write that runs a little past its end lands
    // in memory the test owns.
    struct {
        tavrin_package_outcome head;
        char guard[16];
    } small;
    // A known pattern in place of the init function, which makes any byte the call writes stand
    // out. The size must then be set by hand, as the pattern would otherwise be read as the size.
    memset(&small, 0x5A, sizeof small);
    small.head.size = offsetof(tavrin_package_outcome, catalog_path);
    EXPECT_EQ(1, tavrin_make_package(&o, &small.head));
    EXPECT_EQ(offsetof(tavrin_package_outcome, catalog_path), small.head.size);
    EXPECT_EQ(folder + "\\winusb_1209_0001_1_0_0_0.inf", std::string(small.head.inf_path));
    // The first byte past the size given, where catalog_path would start. It must still hold the
    // pattern although the call succeeded and filled inf_path before it.
    const char* past = (const char*)&small.head + offsetof(tavrin_package_outcome, catalog_path);
    EXPECT_EQ(0x5A, (unsigned char)past[0]) << "nothing written past the size given";
}

TEST(MakePackage, CommandMakesAPackageThatTheInstallerStages)
{
    e2e_case c = prepare_case();
    const std::wstring command = place_command(c);
    const std::wstring folder = c.dir + L"\\made";
    // Inside a quoted argument a doubled quote stands for one quote, so the device name that
    // arrives is Tavrin "Sample" 100%. The name and the vendor carry INF characters through the
    // command line too.
    program_run made = run_program(command,
                                   L"--make-package \"" + folder +
                                       L"\" --vid 1209 --pid 0001 --device-name \"Tavrin \"\"Sample\"\" 100%\" "
                                       L"--vendor \"Tavrin; Test [Vendor]\"",
                                   c.dir, {});
    ASSERT_EQ(0u, made.exit_code) << made.out << made.err;
    EXPECT_EQ("", made.err);
    const std::string inf = narrow(folder) + "\\winusb_1209_0001_1_0_0_0.inf";
    // Only pieces of the output are looked for, since the new GUID between them differs from run
    // to run.
    const std::string lines[] = {
        "Made the WinUSB package for USB\\VID_1209&PID_0001:\r\n  " + inf + "\r\n",
        "  " + narrow(folder) + "\\winusb_1209_0001_1_0_0_0.cat (its catalog, signed by a certificate made for "
                                 "this package alone)\r\n",
        "  " + narrow(folder) + "\\winusb_1209_0001_1_0_0_0.cer (the signer's certificate)\r\n",
        ", new: none was given.",
        "The package check found no error and no warning in it.\r\n",
        "Next: install the driver for the device with\r\n  tavrin-install \"" + inf +
            "\" --hardware-id \"USB\\VID_1209&PID_0001\"\r\n",
        "until its certificate is trusted",
    };
    for (const std::string& line : lines)
        EXPECT_NE(std::string::npos, made.out.find(line)) << line << "\n" << made.out;

    /* The same again: the folder holds a package now. */
    program_run again = run_program(command, L"--make-package \"" + folder + L"\" --vid 1209 --pid 0001 "
                                                                             L"--device-name D --vendor V",
                                    c.dir, {});
    // Exit code 2 covers what the user can put right in the command: a folder already in use here,
    // bad fields in the next run. Code 3, further down, is kept for a package that was made and
    // then refused by the check.
    EXPECT_EQ(2u, again.exit_code);
    EXPECT_NE(std::string::npos, again.err.find("tavrin-install: --make-package: the folder ")) << again.err;
    /* Each field under its option, the usage after them. */
    program_run bad = run_program(command, L"--make-package x --vid 12 --pid 0001 --device-name D --vendor \"\"",
                                  c.dir, {});
    EXPECT_EQ(2u, bad.exit_code);
    // Position 0 means nothing is printed before the messages. They follow one another in a fixed
    // order, and the usage starts right after the last.
    EXPECT_EQ(0u, bad.err.find("tavrin-install: --vid: the vendor id must be 4 hexadecimal digits, as in 1209, not "
                               "\"12\"\r\ntavrin-install: --vendor: the vendor is empty: give the text to show\r\nusage: "))
        << bad.err;
    // The relative folder "x" is resolved against the working directory, which is the case's
    // folder, so that is where it would have appeared.
    EXPECT_EQ(std::vector<std::string>{"<none>"}, names_in(c.dir + L"\\x"));

    /* A package the check refuses: exit 3, its finding told, nothing kept. */
    program_run refused = run_program(command, L"--make-package \"" + c.dir + L"\\ms\" --vid 1209 --pid 0001 "
                                                                             L"--device-name D --vendor Microsoft",
                                      c.dir, {});
    EXPECT_EQ(3u, refused.exit_code) << refused.err;
    // The finding here is a warning, not an error: a package just made has to pass without either
    // to be kept.
    EXPECT_NE(std::string::npos, refused.err.find("the package check refused the package made (warning "
                                                  "provider-microsoft: "))
        << refused.err;
    EXPECT_EQ(std::vector<std::string>{}, names_in(c.dir + L"\\ms"));

    /* --json: one summary. */
    program_run json = run_program(command,
                                   L"--make-package \"" + c.dir + L"\\j\" --vid 1209 --pid 0002 --mi 01 "
                                   L"--device-name D --vendor V --json",
                                   c.dir, {});
    EXPECT_EQ(0u, json.exit_code) << json.err;
    std::map<std::string, std::string> summary;
    // The whole of standard output must parse as one JSON object, so any ordinary text printed
    // beside it would fail here.
    ASSERT_TRUE(parse_json_object(json.out, &summary)) << json.out;
    // A key that is missing reads as an empty string from the map and fails the comparison.
    // Booleans and numbers are compared as text, "true" and "0".
    EXPECT_EQ("made", summary["outcome"]);
    EXPECT_EQ("USB\\VID_1209&PID_0002&MI_01", summary["hardware_id"]);
    EXPECT_EQ("true", summary["self_signed"]);
    EXPECT_EQ("0", summary["exit_code"]);

    /* The installer stages it (no hardware id), as Windows would once the
     * signer is trusted: Wine checks no signature. The copies staging
     * leaves go again whatever happens (Wine's SetupUninstallOEMInf keeps
     * them), or the prefix's later runs for this id would find this
     * driver, which installs without any file. */
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring stem = L"winusb_1209_0001_1_0_0_0";
    // The work is done in the destructor, so it also runs when the test leaves early. The object
    // has to exist before the installer is started below.
    struct staged_copies {
        std::wstring windows, stem;
        ~staged_copies()
        {
            // Tries the name in both folders with four endings, the last one empty for a copy that
            // bears the bare name: 8 paths in all. Deleting a file that is not there merely fails,
            // and the result is ignored.
            for (const wchar_t* copy : {L"\\inf\\", L"\\system32\\catroot\\{f750e6c3-38ee-11d1-85e5-00c04fc295ee}\\"})
                for (const wchar_t* extension : {L".inf", L".pnf", L".cat", L""})
                    DeleteFileW((windows + copy + stem + extension).c_str());
        }
    } remove_after{windows, stem};
    // Unlike the runs above, this one starts the installer, so it gets the case's environment in
    // place of an empty list.
    program_run staged = run_program(command, L"\"" + widen(inf) + L"\"", c.dir, case_env(c));
    EXPECT_EQ(0u, staged.exit_code) << staged.out << staged.err;
    EXPECT_NE(std::string::npos, staged.out.find("Package: " + inf)) << staged.out;
    EXPECT_NE(std::string::npos, staged.out.find("Device:  none given; the INF is staged in the driver store")) << staged.out;
    // The copies are looked for in the Windows folder that this process reports, the same one that
    // the cleanup above goes through.
    EXPECT_TRUE(file_exists(std::wstring(windows) + L"\\inf\\" + stem + L".inf"));
    EXPECT_TRUE(file_exists(std::wstring(windows) + L"\\inf\\" + stem + L".pnf"));
}

} // namespace
