/*
 * The catalog writer on packages made for the test and on real ones: the
 * catalog of an INF lists exactly the files its amd64 install copies and
 * the INF, reads back through the project's reader with each file's hash,
 * passes the package check's catalog rules, and carries the attributes
 * Windows' catalog functions read (crypt32/wintrust's own catalog API as a
 * second reader). What leaves the file list unknown, or would write the
 * catalog over another file, refuses it with nothing written. The signer
 * is the test's own openssl-made key (tests/catalog/catalog_writer_test.sh,
 * which also has osslsigncode verify the catalogs).
 */
#include "package/catalog/catalog_reader.h"
#include "package/catalog/catalog_writer.h"
#include "package/check/inf_catalog.h"
#include "package/check/package_check.h"
#include "e2e_support.h"
#include "test_signer.h"

#include <tavrin/parent.h>

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <objbase.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string.h>
#include <iterator>

using namespace tavrin;

namespace {

std::wstring writer_dir()
{
    wchar_t full[MAX_PATH];
    GetFullPathNameW((bin_dir() + L"..\\catalog-writer").c_str(), MAX_PATH, full, NULL);
    return std::wstring(full) + L"\\";
}

const signer& test_signer()
{
    static signer s;
    static std::string wrong = load_test_signer(writer_dir() + L"signer\\signer.der",
                                                writer_dir() + L"signer\\signer.cer", &s);
    EXPECT_EQ("", wrong);
    return s;
}

std::string read_bytes(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::wstring& path, const std::string& bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

/* A fresh folder under the test's work folder. */
std::wstring fresh_dir(const std::string& name)
{
    const std::wstring dir = writer_dir() + L"work\\" + widen(name) + L"\\";
    SHFILEOPSTRUCTW op = {};
    std::wstring from = dir.substr(0, dir.size() - 1) + L'\0';
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    (void)SHFileOperationW(&op);
    CreateDirectoryW((writer_dir() + L"work").c_str(), NULL);
    CreateDirectoryW(dir.c_str(), NULL);
    return dir;
}

/* The writer's test package in dir: pkg.inf (edited by edit, when given),
 * tavrinw.sys (a PE image) and data\tavrinw.dat. */
void make_package(const std::wstring& dir, const std::string& inf_text)
{
    write_bytes(dir + L"pkg.inf", inf_text);
    CopyFileW((writer_dir() + L"tavrinw.sys").c_str(), (dir + L"tavrinw.sys").c_str(), FALSE);
    CreateDirectoryW((dir + L"data").c_str(), NULL);
    write_bytes(dir + L"data\\tavrinw.dat", "tavrin catalog writer test data\r\n");
}

std::string test_inf()
{
    return read_bytes(writer_dir() + L"tavrin_writer_test.inf");
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string hex(const digest& d)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string render(const std::vector<package_finding>& findings)
{
    std::string out;
    for (const package_finding& f : findings)
        out += std::string(severity_name(f.severity)) + " " + f.rule + ": " + f.text + "\n";
    return out;
}

/* Findings of the check's catalog rules that are errors or warnings. */
std::vector<package_finding> catalog_faults(const std::vector<package_finding>& findings)
{
    std::vector<package_finding> faults;
    for (const package_finding& f : findings)
        if (f.rule.compare(0, 8, "catalog-") == 0 && f.severity != FINDING_INFO)
            faults.push_back(f);
    return faults;
}

check_options no_target(const std::string& hardware_id)
{
    check_options o;
    o.hardware_id = hardware_id;
    return o;
}

struct algorithm_case {
    const char* what;
    hash_algorithm algorithm;
};

const algorithm_case ALGORITHMS[] = {{"SHA-256 (CatalogVersion 2)", hash_algorithm::sha256},
                                     {"SHA-1 (CatalogVersion 1)", hash_algorithm::sha1}};

TEST(CatalogWriter, ListsWhatTheInstallCopiesAndPassesTheCheck)
{
    for (const algorithm_case& a : ALGORITHMS) {
        SCOPED_TRACE(a.what);
        const std::wstring dir = fresh_dir(std::string("listed-") + hash_name(a.algorithm));
        make_package(dir, test_inf());
        std::wstring written;
        ASSERT_EQ("", make_inf_catalog(dir + L"pkg.inf", a.algorithm, test_signer(), &written));
        EXPECT_EQ(dir + L"writer.cat", written);

        const std::string bytes = read_bytes(written);
        catalog_content content;
        ASSERT_EQ("", read_catalog({(const uint8_t*)bytes.data(), bytes.size()}, &content));
        EXPECT_EQ(1u, content.signers);
        EXPECT_TRUE(content.has_message_digest);
        EXPECT_TRUE(content.known_digest_algorithm);
        EXPECT_EQ(a.algorithm, content.digest_algorithm) << "the signature's digest is the members'";
        const struct {
            const wchar_t* file;
            bool pe;
        } files[] = {{L"pkg.inf", false}, {L"tavrinw.sys", true}, {L"data\\tavrinw.dat", false}};
        ASSERT_EQ(3u, content.members.size());
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(narrow(files[i].file));
            file_hashes h;
            ASSERT_EQ(0ul, hash_file(dir + files[i].file, 1u << (size_t)a.algorithm, &h));
            EXPECT_EQ(files[i].pe, h.pe_image);
            EXPECT_EQ(a.algorithm, content.members[i].algorithm);
            EXPECT_EQ(files[i].pe, content.members[i].pe_image);
            EXPECT_EQ(hex(h.by[(size_t)a.algorithm]), hex(content.members[i].hash));
        }

        const std::vector<package_finding> findings =
            check_package(dir + L"pkg.inf", no_target("USB\\VID_1209&PID_0003"));
        for (const package_finding& f : findings)
            EXPECT_EQ(FINDING_INFO, f.severity) << render(findings);
        bool signer_named = false;
        for (const package_finding& f : findings)
            signer_named = signer_named || (f.rule == "catalog-signer" &&
                                            f.text.find("tavrin catalog writer test signer") != std::string::npos);
        EXPECT_TRUE(signer_named) << render(findings);

        /* A file changed after: the check sees it, as it would a vendor's. */
        write_bytes(dir + L"data\\tavrinw.dat", "changed\r\n");
        const std::vector<package_finding> after = check_package(dir + L"pkg.inf", no_target(""));
        ASSERT_EQ(1u, catalog_faults(after).size()) << render(after);
        EXPECT_EQ("catalog-hash-missing", catalog_faults(after)[0].rule);
    }
}

/* The catalog decoded by crypt32 and wintrust's own decoders: the CTL
 * (PKCS_CTL) from the message's content, each name-value pair
 * (CAT_NAMEVALUE_STRUCT), member info and indirect data. Wine's catalog
 * enumeration (CryptCATEnumerateCatAttr, CryptCATEnumerateAttr) finds no
 * attributes even in a vendor's catalog, so the decoders are asked. */
struct decoded_member {
    std::string tag;
    std::map<std::wstring, std::wstring> names; /* File, OSAttr */
    std::wstring subject_type;
    unsigned long member_info_version = 0;
    std::string data_type, digest_oid;
    std::string digest;
};

struct decoded_catalog {
    std::string subject_algorithm;
    std::vector<std::pair<std::wstring, std::wstring>> attributes; /* in the catalog's order */
    std::vector<decoded_member> members;
};

template <typename T> struct local_decoded {
    T* value = nullptr;
    ~local_decoded() { LocalFree(value); }
};

bool decode_name_value(const CRYPT_DATA_BLOB& blob, std::wstring* name, std::wstring* value)
{
    local_decoded<CAT_NAMEVALUE> nv;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, CAT_NAMEVALUE_STRUCT, blob.pbData, blob.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, NULL, &nv.value, &size))
        return false;
    EXPECT_EQ(0x10010001u, nv.value->fdwFlags);
    *name = nv.value->pwszTag;
    *value = std::wstring((const wchar_t*)nv.value->Value.pbData, nv.value->Value.cbData / 2);
    EXPECT_FALSE(value->empty()) << "the value ends with its NUL";
    if (!value->empty() && value->back() == L'\0')
        value->pop_back();
    return true;
}

void decode_catalog(const std::wstring& path, decoded_catalog* out)
{
    const std::string bytes = read_bytes(path);
    HCRYPTMSG message = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, NULL, NULL);
    ASSERT_NE(nullptr, message);
    std::vector<BYTE> ctl;
    DWORD size = 0;
    const bool read = CryptMsgUpdate(message, (const BYTE*)bytes.data(), (DWORD)bytes.size(), TRUE) &&
                      CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, NULL, &size);
    if (read) {
        ctl.resize(size);
        EXPECT_TRUE(CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, ctl.data(), &size));
    }
    CryptMsgClose(message);
    ASSERT_TRUE(read) << "crypt32 does not decode the message";
    local_decoded<CTL_INFO> info;
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, PKCS_CTL, ctl.data(), size, CRYPT_DECODE_ALLOC_FLAG, NULL,
                                    &info.value, &size))
        << "crypt32 does not decode the CTL";
    out->subject_algorithm = info.value->SubjectAlgorithm.pszObjId;
    for (DWORD i = 0; i < info.value->cExtension; i++) {
        const CERT_EXTENSION& e = info.value->rgExtension[i];
        EXPECT_STREQ(CAT_NAMEVALUE_OBJID, e.pszObjId);
        std::wstring name, value;
        EXPECT_TRUE(decode_name_value(e.Value, &name, &value));
        out->attributes.push_back({name, value});
    }
    for (DWORD i = 0; i < info.value->cCTLEntry; i++) {
        const CTL_ENTRY& entry = info.value->rgCTLEntry[i];
        decoded_member m;
        m.tag = narrow(std::wstring((const wchar_t*)entry.SubjectIdentifier.pbData,
                                    entry.SubjectIdentifier.cbData / 2 - 1));
        for (DWORD j = 0; j < entry.cAttribute; j++) {
            const CRYPT_ATTRIBUTE& a = entry.rgAttribute[j];
            ASSERT_EQ(1u, a.cValue);
            if (strcmp(a.pszObjId, CAT_NAMEVALUE_OBJID) == 0) {
                std::wstring name, value;
                EXPECT_TRUE(decode_name_value(a.rgValue[0], &name, &value));
                m.names[name] = value;
            } else if (strcmp(a.pszObjId, CAT_MEMBERINFO_OBJID) == 0) {
                local_decoded<CAT_MEMBERINFO> mi;
                ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, CAT_MEMBERINFO_STRUCT, a.rgValue[0].pbData,
                                                a.rgValue[0].cbData, CRYPT_DECODE_ALLOC_FLAG, NULL, &mi.value, &size));
                m.subject_type = mi.value->pwszSubjGuid;
                m.member_info_version = mi.value->dwCertVersion;
            } else if (strcmp(a.pszObjId, SPC_INDIRECT_DATA_OBJID) == 0) {
                local_decoded<SPC_INDIRECT_DATA_CONTENT> id;
                ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, SPC_INDIRECT_DATA_CONTENT_STRUCT,
                                                a.rgValue[0].pbData, a.rgValue[0].cbData, CRYPT_DECODE_ALLOC_FLAG,
                                                NULL, &id.value, &size));
                m.data_type = id.value->Data.pszObjId;
                m.digest_oid = id.value->DigestAlgorithm.pszObjId;
                m.digest = hex(digest(id.value->Digest.pbData, id.value->Digest.pbData + id.value->Digest.cbData));
            } else {
                ADD_FAILURE() << "an attribute of its own: " << a.pszObjId;
            }
        }
        out->members.push_back(m);
    }
}

TEST(CatalogWriter, AttributesAsTheSystemsDecodersReadThem)
{
    for (const algorithm_case& a : ALGORITHMS) {
        SCOPED_TRACE(a.what);
        const std::wstring dir = fresh_dir(std::string("attributes-") + hash_name(a.algorithm));
        make_package(dir, test_inf());
        ASSERT_EQ("", make_inf_catalog(dir + L"pkg.inf", a.algorithm, test_signer(), nullptr));
        decoded_catalog cat;
        decode_catalog(dir + L"writer.cat", &cat);
        const bool sha1 = a.algorithm == hash_algorithm::sha1;
        EXPECT_EQ(sha1 ? "1.3.6.1.4.1.311.12.1.2" : "1.3.6.1.4.1.311.12.1.3", cat.subject_algorithm)
            << "catalog member (version 1) or member2 (version 2)";
        const std::vector<std::pair<std::wstring, std::wstring>> attributes = {
            {L"OS", sha1 ? L"7X64,8X64,_v63_X64,10X64" : L"10X64"},
            {L"HWID1", L"usb\\vid_1209&pid_0003"},
            {L"HWID2", L"usb\\vid_1209&pid_0004&mi_01"},
        };
        EXPECT_EQ(attributes, cat.attributes) << "OS, then one HWID per amd64 hardware id (none for arm64's)";
        const struct {
            const wchar_t* path;
            const wchar_t* name;
            bool pe;
        } members[] = {{L"pkg.inf", L"pkg.inf", false},
                       {L"tavrinw.sys", L"tavrinw.sys", true},
                       {L"data\\tavrinw.dat", L"tavrinw.dat", false}};
        ASSERT_EQ(3u, cat.members.size());
        for (size_t i = 0; i < 3; i++) {
            const auto& m = members[i];
            const decoded_member& got = cat.members[i];
            SCOPED_TRACE(narrow(m.path));
            file_hashes h;
            ASSERT_EQ(0ul, hash_file(dir + m.path, 1u << (size_t)a.algorithm, &h));
            EXPECT_EQ(hex(h.by[(size_t)a.algorithm]), got.tag) << "the tag is the upper-case hash";
            EXPECT_EQ(got.tag, got.digest);
            EXPECT_EQ(sha1 ? "1.3.14.3.2.26" : "2.16.840.1.101.3.4.2.1", got.digest_oid);
            EXPECT_EQ(m.pe ? "1.3.6.1.4.1.311.2.1.15" : "1.3.6.1.4.1.311.2.1.25", got.data_type);
            EXPECT_EQ(m.pe ? L"{C689AAB8-8E78-11D0-8C47-00C04FC295EE}" : L"{DE351A42-8E59-11D0-8C47-00C04FC295EE}",
                      got.subject_type);
            EXPECT_EQ(0x200ul, got.member_info_version);
            const std::map<std::wstring, std::wstring> names = {
                {L"File", m.name}, {L"OSAttr", sha1 ? L"2:6.1,2:6.2,2:6.3,2:10.0" : L"2:10.0"}};
            EXPECT_EQ(names, got.names);
        }
    }
}

struct refusal_case {
    const char* what;
    std::string from, to; /* the INF's text edited so */
    const wchar_t* remove;  /* a file taken out of the package, or NULL */
    std::string says;       /* a part of the refusal */
};

TEST(CatalogWriter, RefusesWhatLeavesTheListUnknownAndWritesNothing)
{
    const refusal_case cases[] = {
        {"no CatalogFile", "CatalogFile = writer.cat", "", NULL, "the INF names no catalog"},
        {"a path for the catalog", "CatalogFile = writer.cat", "CatalogFile = ..\\writer.cat", NULL, "names a path"},
        {"the INF as the catalog", "CatalogFile = writer.cat", "CatalogFile = pkg.inf", NULL,
         "CatalogFile pkg.inf is not the name of a catalog (a .cat file)"},
        {"the driver as the catalog", "CatalogFile = writer.cat", "CatalogFile = tavrinw.sys", NULL,
         "is not the name of a catalog"},
        {"a copied file absent", "", "", L"data\\tavrinw.dat", "tavrinw.dat that [TavrinW_Files] copies is not in the package"},
        {"a copied file unlisted", "tavrinw.dat = 1,data", "", NULL, "is not listed in [SourceDisksFiles]"},
        {"a file list missing", "CopyFiles = TavrinW_Files", "CopyFiles = TavrinW_Files, Missing_Files", NULL,
         "[Missing_Files] that CopyFiles names in [TavrinW_Install.NT] does not exist"},
        {"never stamped", "DriverVer   = 01/02/2027,1.0.0.0", "DriverVer   = $DATE$", NULL, "the INF was not stamped"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring dir = fresh_dir(std::string("refused-") + std::to_string(&c - cases));
        std::string inf = test_inf();
        if (!c.from.empty())
            inf = replaced(inf, c.from, c.to);
        make_package(dir, inf);
        if (c.remove != NULL) {
            ASSERT_TRUE(DeleteFileW((dir + c.remove).c_str()));
        }
        const std::string sys_before = read_bytes(dir + L"tavrinw.sys");
        const std::string wrong = make_inf_catalog(dir + L"pkg.inf", hash_algorithm::sha256, test_signer(), nullptr);
        EXPECT_NE(std::string::npos, wrong.find(c.says)) << wrong;
        EXPECT_FALSE(exists(dir + L"writer.cat"));
        EXPECT_FALSE(exists(writer_dir() + L"work\\writer.cat"));
        EXPECT_EQ(inf, read_bytes(dir + L"pkg.inf"));
        EXPECT_EQ(sys_before, read_bytes(dir + L"tavrinw.sys"));
    }
    const std::string wrong =
        make_inf_catalog(fresh_dir("no-inf") + L"absent.inf", hash_algorithm::sha256, test_signer(), nullptr);
    EXPECT_NE(std::string::npos, wrong.find("does not open as a Windows NT INF")) << wrong;
}

TEST(CatalogWriter, ASignerThatFailsLeavesTheCatalogThereAsItWas)
{
    const std::wstring dir = fresh_dir("signer-fails");
    make_package(dir, test_inf());
    write_bytes(dir + L"writer.cat", "the catalog before");
    signer failing = test_signer();
    failing.sign = [](hash_algorithm, const std::string&, std::string* error) {
        *error = "the key is gone";
        return std::string();
    };
    signer no_certificate = test_signer();
    no_certificate.certificate = "not a certificate";
    const struct {
        const char* what;
        const signer* s;
        const char* says;
    } cases[] = {
        {"sign fails", &failing, "the signer failed: the key is gone"},
        {"no certificate", &no_certificate, "the signer's certificate is not an X.509 certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.says, make_inf_catalog(dir + L"pkg.inf", hash_algorithm::sha256, *c.s, nullptr));
        EXPECT_EQ("the catalog before", read_bytes(dir + L"writer.cat"));
    }
    /* And the good signer replaces it. */
    ASSERT_EQ("", make_inf_catalog(dir + L"pkg.inf", hash_algorithm::sha256, test_signer(), nullptr));
    EXPECT_NE("the catalog before", read_bytes(dir + L"writer.cat"));
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"*.tmp").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, find) << "no file of the writer's own left beside it";
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

TEST(CatalogWriter, OneMemberForFilesOfTheSameContent)
{
    const std::wstring dir = fresh_dir("same-content");
    make_package(dir, test_inf());
    catalog_request request;
    ASSERT_EQ("", inf_catalog_request(dir + L"pkg.inf", hash_algorithm::sha256, &request));
    request.files.push_back({"copy.dat", dir + L"data\\tavrinw.dat"});
    std::string bytes;
    ASSERT_EQ("", encode_catalog(request, test_signer(), &bytes));
    catalog_content content;
    ASSERT_EQ("", read_catalog({(const uint8_t*)bytes.data(), bytes.size()}, &content));
    EXPECT_EQ(3u, content.members.size()) << "a tag names one member";
    request.algorithm = hash_algorithm::sha512;
    EXPECT_EQ("a catalog's members are SHA-256 or SHA-1, not SHA-512", encode_catalog(request, test_signer(), &bytes));
}

/* A real package: made and passing the catalog rules, or refused for the
 * reason given. */
struct real_case {
    const char* folder;
    const char* inf;
    const char* catalog;
    const char* refused; /* a part of the refusal; NULL when the catalog is made */
    const char* why;
};

TEST(CatalogWriter, RealPackagesGetCatalogsThatPassTheCheck)
{
    const real_case cases[] = {
        {"ms-hidusbfx2", "hidusbfx2.inf", "kmdfsamples.cat", NULL, ""},
        {"ms-kbfiltr", "kbfiltr.inf", "KmdfSamples.cat", NULL, ""},
        {"ms-netlwf", "netlwf.inf", "netlwf.cat", NULL, ""},
        {"ms-simpleaudio", "SimpleAudioSample.inf", "SimpleAudioSample.cat", NULL, ""},
        {"ms-toastpkg", "toastpkg.inf", "toastpkg.cat", NULL, ""},
        {"ms-umdf2_fx2", "osrusbfx2um.inf", "wudf.cat", NULL, ""},
        {"ms-usbsamp", "usbsamp.inf", "KmdfSamples.cat", NULL, ""},
        {"ms-virtualserial2", "virtualserial2um.inf", "WUDF.cat", NULL, ""},
        {"adafruit-usbtiny-winusb", "USBtiny_WinUSB.inf", "usbtiny_winusb.cat", NULL, ""},
        {"sparkfun-samd", "sparkfun.inf", "sparkfun.cat", NULL, ""},
        {"wine-winebus", "winebus.inf", "", "the INF names no catalog",
         "not an amd64 package: undecorated models, no CatalogFile (a system INF)"},
        {"wine-winehid", "winehid.inf", "", "the INF names no catalog",
         "not an amd64 package: undecorated models, no CatalogFile (a system INF)"},
        {"wine-wineusb", "wineusb.inf", "", "the INF names no catalog",
         "not an amd64 package: undecorated models, no CatalogFile (a system INF)"},
    };
    for (const real_case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.refused != NULL ? std::string(": ") + c.why : std::string()));
        for (const algorithm_case& a : ALGORITHMS) {
            SCOPED_TRACE(a.what);
            const std::wstring dir = fresh_dir(std::string("real-") + c.folder + "-" + hash_name(a.algorithm));
            const std::wstring from = writer_dir() + L"real\\" + widen(c.folder) + L"\\";
            WIN32_FIND_DATAW found;
            HANDLE find = FindFirstFileW((from + L"*").c_str(), &found);
            ASSERT_NE(INVALID_HANDLE_VALUE, find);
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    CopyFileW((from + found.cFileName).c_str(), (dir + found.cFileName).c_str(), FALSE);
            } while (FindNextFileW(find, &found));
            FindClose(find);

            std::wstring written;
            const std::string wrong = make_inf_catalog(dir + widen(c.inf), a.algorithm, test_signer(), &written);
            if (c.refused != NULL) {
                EXPECT_NE(std::string::npos, wrong.find(c.refused)) << wrong;
                continue;
            }
            ASSERT_EQ("", wrong);
            EXPECT_EQ(dir + widen(c.catalog), written);
            std::vector<package_file> files;
            const std::vector<package_finding> findings =
                check_package(dir + widen(c.inf), no_target(""), &files);
            EXPECT_TRUE(catalog_faults(findings).empty()) << render(findings);
            bool signer_named = false;
            for (const package_finding& f : findings)
                signer_named = signer_named || f.rule == "catalog-signer";
            EXPECT_TRUE(signer_named) << render(findings);
            const std::string bytes = read_bytes(written);
            catalog_content content;
            ASSERT_EQ("", read_catalog({(const uint8_t*)bytes.data(), bytes.size()}, &content));
            EXPECT_LE(content.members.size(), files.size());
            EXPECT_GE(content.members.size(), 1u);
        }
    }
}

TEST(CatalogWriter, CInterfaceMakesTheCatalogOrSaysWhyNot)
{
    const std::wstring dir = fresh_dir("c-interface");
    make_package(dir, test_inf());
    const std::string inf = narrow(dir + L"pkg.inf");
    const struct {
        const char* what;
        const char* signer;
        size_t options_size; /* 0: the whole struct */
        const char* says;
    } refusals[] = {
        {"an unknown signer", "bogus", 0, "bogus"},
        {"a PFX that is not there", "pfx:absent.pfx", 0, "absent.pfx"},
        {"options too small for inf_path", NULL, sizeof(size_t), "too small to hold inf_path"},
        {"options that end inside inf_path", NULL, sizeof(size_t) + 4, "too small to hold inf_path"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        tavrin_catalog_options o;
        tavrin_catalog_options_init(&o, sizeof o);
        o.inf_path = inf.c_str();
        o.signer = c.signer;
        if (c.options_size != 0)
            o.size = c.options_size;
        tavrin_catalog_outcome out;
        tavrin_catalog_outcome_init(&out, sizeof out);
        EXPECT_EQ(0, tavrin_make_catalog(&o, &out));
        EXPECT_NE(nullptr, strstr(out.error, c.says)) << out.error;
        EXPECT_STREQ("", out.catalog_path);
        EXPECT_FALSE(exists(dir + L"writer.cat"));
    }
    tavrin_catalog_outcome out;
    tavrin_catalog_outcome_init(&out, sizeof out);
    SetLastError(0);
    EXPECT_EQ(0, tavrin_make_catalog(NULL, &out));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(0, tavrin_make_catalog(NULL, NULL));

    /* An older caller's options (up to inf_path, or ending inside sha1):
     * SHA-256 and the package's own signer, its certificate beside the
     * catalog. */
    for (const algorithm_case& a : ALGORITHMS) {
        SCOPED_TRACE(a.what);
        tavrin_catalog_options o;
        tavrin_catalog_options_init(&o, sizeof o);
        o.inf_path = inf.c_str();
        o.sha1 = a.algorithm == hash_algorithm::sha1 ? 1 : 0;
        if (a.algorithm == hash_algorithm::sha256) {
            o.sha1 = 1; /* beyond the size given: not read */
            o.size = offsetof(tavrin_catalog_options, sha1) + sizeof o.sha1 - 1;
        }
        tavrin_catalog_outcome_init(&out, sizeof out);
        ASSERT_EQ(1, tavrin_make_catalog(&o, &out)) << out.error;
        EXPECT_STREQ("", out.error);
        EXPECT_EQ(narrow(dir + L"writer.cat"), out.catalog_path);
        EXPECT_EQ(narrow(dir + L"writer.cer"), out.certificate_path);
        const std::string bytes = read_bytes(dir + L"writer.cat");
        catalog_content content;
        ASSERT_EQ("", read_catalog({(const uint8_t*)bytes.data(), bytes.size()}, &content));
        ASSERT_EQ(3u, content.members.size());
        EXPECT_EQ(a.algorithm, content.members[0].algorithm);
        const std::string certificate = read_bytes(dir + L"writer.cer");
        EXPECT_NE(std::string::npos, bytes.find(certificate)) << "the .cer is the certificate the catalog holds";
        const std::vector<package_finding> findings = check_package(dir + L"pkg.inf", no_target(""));
        for (const package_finding& f : findings)
            EXPECT_EQ(FINDING_INFO, f.severity) << render(findings);
    }
}

} // namespace
