/* Trusting a package's own signer end to end: the real exe over the real
 * pipe, on the sample package with a catalog and a .cer the test makes
 * for each case. The stores are read back as the registry holds them,
 * and the Root entry's extended-key-usage property through CryptoAPI. */
#include "program_run.h"
#include "run_streams.h"
#include "test_catalog.h"
#include "base/wine.h"

#include <tavrin/parent.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tavrin;

namespace {

// Holds one subkey for each package, named by its INF's file name. record_value reads below it,
// and start_clean deletes the whole tree, so no record of an earlier case is left to be read.
const wchar_t* const PACKAGES_KEY = L"Software\\Tavrin\\tavrin-installer\\Packages";
const char* const SAMPLE_INF = "tavrin_sample.inf";
// The start shared by every refusal line. The tests put the reason for the particular check after
// it.
const char* const REFUSAL = "cannot trust the package's signer: ";

/* The record's value, "<no record>" when there is no record. */
std::string record_value(const wchar_t* value, const char* package = SAMPLE_INF)
{
    // Three answers are possible: "<no record>" when the package's key does not open, an empty
    // string when the key opens but the value cannot be read, and otherwise the value's text. The
    // tests depend on the first two being different: a package can be recorded without a signer of
    // its own.
    HKEY key;
    const std::wstring path = std::wstring(PACKAGES_KEY) + L"\\" + widen(package);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no record>";
    // A registry string may be stored without its terminator. The buffer is zeroed and one wchar_t
    // is held back from the size, 1022 of 1024 bytes, so the text ends properly whatever is read.
    wchar_t text[512] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    std::string shown;
    // A value longer than those 1022 bytes fails with ERROR_MORE_DATA and so reads as empty, the
    // same as a missing one.
    if (RegQueryValueExW(key, value, NULL, NULL, (BYTE*)text, &size) == ERROR_SUCCESS)
        shown = narrow(text);
    RegCloseKey(key);
    return shown;
}

bool trusted_in(const char* store, const std::string& thumbprint)
{
    HKEY key;
    const std::string path = std::string("Software\\Microsoft\\SystemCertificates\\") + store + "\\Certificates\\" +
                             thumbprint;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

/* The usages that the store's entry is limited to by its property, as
 * OIDs joined by spaces; "none" without the property, "absent" without
 * the entry. */
std::string usage_property(const wchar_t* store_name, PCCERT_CONTEXT cert)
{
    // The registry provider opens the machine's own registry store, not the collection that
    // CERT_STORE_PROV_SYSTEM would give, so an entry from another physical store cannot answer
    // here. It is opened read-only because this only looks.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, store_name);
    if (store == NULL)
        return "absent";
    // A SHA-1 hash is 20 bytes, which is also the size the lookup blob needs.
    BYTE hash[20];
    DWORD size = sizeof hash;
    CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size);
    CRYPT_HASH_BLOB blob = {size, hash};
    // The property belongs to the store's entry, not to the certificate's bytes. The caller's
    // context says nothing about it, so the entry is looked up by hash and asked instead.
    PCCERT_CONTEXT entry = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, NULL);
    std::string shown = entry == NULL ? "absent" : "none";
    // The call fills this buffer with the structure and also with the pointers and OID strings it
    // refers to. The identifiers read below point into it and are good only as long as it lives.
    BYTE usage_bytes[512];
    DWORD usage_size = sizeof usage_bytes;
    // With the property-only flag, the usages written in the certificate itself are not reported.
    // Without it, a code-signing certificate would seem limited in a store that sets no limit at
    // all.
    if (entry != NULL && CertGetEnhancedKeyUsage(entry, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG,
                                                 (CERT_ENHKEY_USAGE*)usage_bytes, &usage_size)) {
        const CERT_ENHKEY_USAGE* usage = (const CERT_ENHKEY_USAGE*)usage_bytes;
        // The call can succeed with no identifiers when no usage is set, so "none" is cleared only
        // once there is at least one to show.
        if (usage->cUsageIdentifier > 0)
            shown.clear();
        // The space goes before every identifier but the first, so a single usage compares equal
        // to its bare OID.
        for (DWORD i = 0; i < usage->cUsageIdentifier; i++)
            shown += (i > 0 ? " " : "") + std::string(usage->rgpszUsageIdentifier[i]);
    }
    if (entry != NULL)
        CertFreeCertificateContext(entry);
    CertCloseStore(store, 0);
    return shown;
}

// Plays someone else who trusted the signer earlier: the entries are added without a usage
// property, so usage_property shows "none" for them. Replacing an existing entry also drops any
// property a leftover one had. The assertion leaves only this function, so a caller has to wrap it
// in ASSERT_NO_FATAL_FAILURE.
void trust_in_both(const test_signer& signer)
{
    for (const wchar_t* name : {L"Root", L"TrustedPublisher"}) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name);
        ASSERT_NE(nullptr, store) << GetLastError();
        EXPECT_TRUE(CertAddCertificateContextToStore(store, signer.cert(), CERT_STORE_ADD_REPLACE_EXISTING, NULL));
        CertCloseStore(store, 0);
    }
}

// Deletes the entries' registry keys and ignores the results, so it may also be called when the
// signer was never trusted. Cases that end without removing the package use it to keep their
// signer from being seen by what runs next.
void untrust_in_both(const test_signer& signer)
{
    for (const char* name : {"Root", "TrustedPublisher"})
        RegDeleteTreeA(HKEY_LOCAL_MACHINE,
                       (std::string("Software\\Microsoft\\SystemCertificates\\") + name + "\\Certificates\\" +
                        signer.thumbprint())
                           .c_str());
}

/* The package of the case: its catalog signed by signers, and cer (DER)
 * written as cer_name unless it is empty. */
void make_package(const e2e_case& c, const std::vector<const test_signer*>& signers, const std::string& cer,
                  const std::wstring& cer_name = L"tavrin_sample.cer")
{
    // The catalog is made over the INF as it is at this moment; a test that edits the INF
    // afterwards leaves the catalog made for the earlier text.
    std::string error;
    ASSERT_TRUE(write_test_catalog(c.package + L"\\tavrin_sample.cat", {c.package + L"\\tavrin_sample.inf"}, signers,
                                   &error))
        << error;
    if (!cer.empty())
        write_text_file(c.package + L"\\" + cer_name, cer);
}

// Runs the installer on the case's package, with the mode word unless the caller gives another
// tail. It returns a value, so a failed session is reported with EXPECT, as gtest's ASSERT needs a
// void function; the caller then still gets the result and goes on to its own checks.
session_result run_trusted(const e2e_case& c, const std::wstring& tail = widen(SAMPLE_INF) + L" --trust-signer")
{
    session_options o = case_options(c, tail, "", SAMPLE_HWID, "");
    o.env.push_back(failing_update(c, 0xE000020B)); /* the stand-in finds no device: the INF is staged */
    session_result r;
    EXPECT_TRUE(run_installer_session(o, &r)) << r.error;
    return r;
}

// Clears what outlives a case's own folder: the package records and the staged sample INF. Both
// are usually absent, so failures are ignored. The certificate stores are not touched: a case that
// leaves a signer trusted has to take it out itself.
void start_clean(e2e_case* c)
{
    *c = prepare_case({NEWDEV});
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, PACKAGES_KEY);
    DeleteFileW(widen(staged_inf(SAMPLE_INF)).c_str());
}

/* A staging run's stream with what came between the installer's start-up
 * lines and the update. */
lines staged_with(const lines& trust)
{
    // The trust lines belong after the installer's start-up lines and before the driver update,
    // which pins the order: the signer is trusted first, then the driver is tried. With no trust
    // lines this is the stream of a plain staging run.
    return join({{log_line("got parameter tavrin_sample.inf")}, answered_requests("", SAMPLE_HWID, ""),
                 before_installing(), trust, driver_update(SAMPLE_HWID),
                 {log_line("Device was not detected (Copying driver files for next time device is plugged in).")},
                 staging(), {log_line("copied inf to " + staged_inf(SAMPLE_INF))}, after_installed(""),
                 installed_run_end(0)});
}

// The name is the subject without its "CN=". The tail is for Root, whose line also says that the
// trust is limited.
std::string trusted_line(const std::string& name, const test_signer& s, const char* store, const char* tail = "")
{
    return log_line("the signer " + name + " (" + s.thumbprint() + ") is now trusted in the machine's " + store +
                    " store" + tail);
}

// Compares whole rendered lines, not parts of them. It serves the cases where one line matters and
// the rest of the stream is not under test.
bool has_line(const session_result& r, const std::string& line)
{
    const lines all = render_frames(r.frames);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// Sets the subject alone and leaves the other fields at their defaults, so a case can change just
// the one property it is about.
test_certificate_spec named(const wchar_t* subject)
{
    test_certificate_spec wanted;
    wanted.subject = subject;
    return wanted;
}

} // namespace

/* Trusted for the package: in both stores, Root's entry for code signing
 * only, the thumbprint in the package's record; the package's removal
 * takes it out of both and the record goes. */
TEST(SignerTrust, TheSignerIsTrustedRecordedAndRemovedWithThePackage)
{
    e2e_case c;
    start_clean(&c);
    test_signer signer(named(L"CN=tavrin trust test"));
    // Making a certificate can fail, and every later check needs its thumbprint, so the test stops
    // here with the system's error.
    ASSERT_NE(nullptr, signer.cert()) << GetLastError();
    ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, signer.der()));

    session_result r = run_trusted(c);
    // The whole stream is compared, so this also fixes the order of the stores, Root before
    // TrustedPublisher, and that no other line appears.
    EXPECT_EQ(staged_with({trusted_line("tavrin trust test", signer, "Root", " (for code signing only)"),
                           trusted_line("tavrin trust test", signer, "TrustedPublisher")}),
              render_frames(r.frames));
    expect_run_end(r, 0);
    EXPECT_TRUE(trusted_in("Root", signer.thumbprint()));
    EXPECT_TRUE(trusted_in("TrustedPublisher", signer.thumbprint()));
    EXPECT_EQ(szOID_PKIX_KP_CODE_SIGNING, usage_property(L"Root", signer.cert())) << "Root's entry vouches for code alone";
    EXPECT_EQ("none", usage_property(L"TrustedPublisher", signer.cert()));
    EXPECT_EQ(signer.thumbprint(), record_value(L"SignerThumbprint"));

    // Nothing on this command line names the signer or its thumbprint; the package's name is all
    // that the removal is given.
    session_options o = case_options(c, widen(SAMPLE_INF) + L" --remove");
    session_result removal;
    ASSERT_TRUE(run_installer_session(o, &removal)) << removal.error;
    EXPECT_EQ((DWORD)0, removal.exit_code);
    EXPECT_TRUE(has_line(removal, log_line("the signer " + signer.thumbprint() +
                                           " is no longer trusted in the machine's Root store")));
    EXPECT_FALSE(trusted_in("Root", signer.thumbprint()));
    EXPECT_FALSE(trusted_in("TrustedPublisher", signer.thumbprint()));
    // Here "<no record>" means that the package's key itself is gone, not just the thumbprint in
    // it.
    EXPECT_EQ("<no record>", record_value(L"SignerThumbprint"));
}

// The part of a row that is text: a label for the failure trace and the expected reason.
struct refusal_row {
    const char* what;
    const char* line; /* after REFUSAL */
};

/* Every check that fails: its line and its code, nothing trusted, nothing
 * staged, no record. */
TEST(SignerTrust, ACheckThatFailsTrustsAndInstallsNothing)
{
    // These signers are shared by all the rows. Each special one differs in a single respect: leaf
    // has an issuer other than itself, server is not for code signing, expired is out of its
    // validity period.
    test_signer good(named(L"CN=tavrin trust good"));
    test_signer other(named(L"CN=tavrin trust other"));
    test_signer authority(named(L"CN=tavrin trust authority"));
    test_certificate_spec issued = named(L"CN=tavrin trust issued");
    issued.issuer = &authority;
    test_signer leaf(issued);
    test_certificate_spec web = named(L"CN=tavrin trust web");
    web.code_signing = false;
    test_signer server(web);
    test_certificate_spec old = named(L"CN=tavrin trust expired");
    old.expired = true;
    test_signer expired(old);
    // Checked before the table is built, because the rows already take the certificates' bytes.
    for (const test_signer* s : {&good, &other, &authority, &leaf, &server, &expired})
        ASSERT_NE(nullptr, s->cert()) << GetLastError();

    struct row {
        refusal_row r;
        std::vector<const test_signer*> signers;
        const test_signer* signer; /* the one whose trust is looked for */
        std::string cer;
    };
    // Each row breaks one condition and keeps the others: the leaf, server and expired rows, for
    // instance, carry the very certificate that signed the catalog, so a mismatch cannot be the
    // reason they are refused. The number in the Wine line is CRYPT_E_NO_MATCH, 0x80092009,
    // written in decimal.
    const std::vector<row> rows = {
        {{"no .cer", "the package carries no certificate (.cer) beside tavrin_sample.cat"}, {&good}, &good, ""},
        {{"a .cer that is not the signer", "tavrin_sample.cer is not the certificate that signed tavrin_sample.cat"},
         {&good},
         &good,
         other.der()},
        /* Wine 8's CryptQueryObject takes no message of two signers at
         * all (CRYPT_E_NO_MATCH): refused there as no signed catalog. */
        {{"two signers", running_under_wine()
                             ? "the catalog tavrin_sample.cat is not a signed catalog - error 2148081673"
                             : "the catalog tavrin_sample.cat is signed by 2 certificates, not by one"},
         {&good, &other},
         &good,
         good.der()},
        {{"not self-signed", "its certificate tavrin trust issued is not self-signed"}, {&leaf}, &leaf, leaf.der()},
        {{"not for code signing",
          "its certificate tavrin trust web is not for code signing (extended key usage 1.3.6.1.5.5.7.3.3)"},
         {&server},
         &server,
         server.der()},
        {{"expired", "its certificate tavrin trust expired is not valid now (expired, or not valid yet)"},
         {&expired},
         &expired,
         expired.der()},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.r.what);
        e2e_case c;
        // Done for every row, so a record or staged INF from one row cannot decide the checks of
        // the next.
        start_clean(&c);
        ASSERT_NO_FATAL_FAILURE(make_package(c, w.signers, w.cer));
        session_result r = run_trusted(c);
        // The refusal comes straight after the start-up lines and the run's end straight after it:
        // no update and no staging lines lie between.
        EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf")}, answered_requests("", SAMPLE_HWID, ""),
                        before_installing(), {log_line(REFUSAL + std::string(w.r.line))}, installed_run_end(-23)}),
                  render_frames(r.frames));
        expect_run_end(r, -23);
        // Goes through all the catalog's signers, so for the row with two, neither may have been
        // trusted.
        for (const test_signer* s : w.signers) {
            EXPECT_FALSE(trusted_in("Root", s->thumbprint()));
            EXPECT_FALSE(trusted_in("TrustedPublisher", s->thumbprint()));
        }
        EXPECT_FALSE(file_exists(widen(staged_inf(SAMPLE_INF)))) << "nothing staged";
        EXPECT_EQ("", read_text_file(c.record)) << "no driver update was tried";
        // Any value name would do: "<no record>" comes from the missing key, before a value is
        // asked for.
        EXPECT_EQ("<no record>", record_value(L"OriginalInf"));
    }
}

/* The .cer taken: the one named as the catalog, else the only one. */
TEST(SignerTrust, TheCerNamedAsTheCatalogOrTheOnlyOneIsTaken)
{
    test_signer signer(named(L"CN=tavrin trust which"));
    test_signer other(named(L"CN=tavrin trust stranger"));
    ASSERT_NE(nullptr, signer.cert());
    ASSERT_NE(nullptr, other.cert());
    {
        SCOPED_TRACE("the only .cer, of another name");
        e2e_case c;
        start_clean(&c);
        // The only .cer has a name that does not match tavrin_sample.cat, so it can be taken only
        // for being the only one.
        ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, signer.der(), L"publisher.cer"));
        session_result r = run_trusted(c);
        expect_run_end(r, 0);
        EXPECT_EQ(signer.thumbprint(), record_value(L"SignerThumbprint"));
        // The next block uses the same signer and expects it not to be in Root, which would fail
        // if this trust were left behind.
        untrust_in_both(signer);
    }
    {
        SCOPED_TRACE("two .cer, none named as the catalog");
        e2e_case c;
        start_clean(&c);
        // One of the two files is the right certificate, yet the run must still be refused: the
        // choice goes by file name and is not made by trying each one against the catalog.
        ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, signer.der(), L"publisher.cer"));
        write_text_file(c.package + L"\\stranger.cer", other.der());
        session_result r = run_trusted(c);
        expect_run_end(r, -23);
        EXPECT_TRUE(has_line(r, log_line(std::string(REFUSAL) +
                                         "the package carries 2 certificates (.cer) and none is named as "
                                         "tavrin_sample.cat")));
        EXPECT_FALSE(trusted_in("Root", signer.thumbprint()));
    }
    {
        SCOPED_TRACE("the .cer named as the catalog among others");
        e2e_case c;
        start_clean(&c);
        // The default name tavrin_sample.cer matches the catalog's, so the stranger added next
        // does not make the choice ambiguous.
        ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, signer.der()));
        write_text_file(c.package + L"\\stranger.cer", other.der());
        session_result r = run_trusted(c);
        expect_run_end(r, 0);
        EXPECT_TRUE(trusted_in("TrustedPublisher", signer.thumbprint()));
        untrust_in_both(signer);
    }
}

/* A signer the machine trusted before is used as it is: nothing added,
 * nothing recorded, and it stays after the package's removal. */
TEST(SignerTrust, ASignerTrustedBeforeIsNotOursAndStays)
{
    e2e_case c;
    start_clean(&c);
    test_signer signer(named(L"CN=tavrin trust before"));
    ASSERT_NE(nullptr, signer.cert());
    // Must come before the run, as the installer has to find the signer in both stores already.
    ASSERT_NO_FATAL_FAILURE(trust_in_both(signer));
    ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, signer.der()));

    session_result r = run_trusted(c);
    EXPECT_EQ(staged_with({log_line("the signer tavrin trust before (" + signer.thumbprint() +
                                    ") is already trusted on this machine: it stays so when the package is removed")}),
              render_frames(r.frames));
    EXPECT_EQ("", record_value(L"SignerThumbprint"));
    // An installer that wrote its own entry over this one would have left the code-signing limit
    // that the first test sees.
    EXPECT_EQ("none", usage_property(L"Root", signer.cert())) << "the entry someone else made is left as it was";

    session_result removal;
    ASSERT_TRUE(run_installer_session(case_options(c, widen(SAMPLE_INF) + L" --remove"), &removal)) << removal.error;
    EXPECT_EQ((DWORD)0, removal.exit_code);
    EXPECT_TRUE(trusted_in("Root", signer.thumbprint()));
    EXPECT_TRUE(trusted_in("TrustedPublisher", signer.thumbprint()));
    // The test made these entries and the removal rightly left them, so they are taken out here.
    untrust_in_both(signer);
}

/* Without the mode word a package that carries its signer is installed
 * as ever: not a line more, nothing trusted, nothing recorded of it. */
TEST(SignerTrust, WithoutTheModeWordNothingIsTrusted)
{
    e2e_case c;
    start_clean(&c);
    test_signer signer(named(L"CN=tavrin trust unasked"));
    ASSERT_NE(nullptr, signer.cert());
    ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, signer.der()));
    // The tail is the INF's name alone. The package is made just as in the first test, so the
    // missing mode word is the only difference.
    session_result r = run_trusted(c, widen(SAMPLE_INF));
    EXPECT_EQ(staged_with({}), render_frames(r.frames));
    EXPECT_FALSE(trusted_in("Root", signer.thumbprint()));
    EXPECT_FALSE(trusted_in("TrustedPublisher", signer.thumbprint()));
    EXPECT_EQ("", record_value(L"SignerThumbprint"));
}

/* tavrin-install --trust-signer passes the word on: the signer trusted
 * and recorded; a refusal's line on stderr and its exit code (100 plus
 * the result's magnitude). */
TEST(SignerTrust, TheCommandTrustsThroughTheInstaller)
{
    test_signer signer(named(L"CN=tavrin trust command"));
    ASSERT_NE(nullptr, signer.cert());
    // The trusting pass goes first, and untrust_in_both at the end of each pass keeps its trust
    // from showing up in the refused one.
    for (bool with_cer : {true, false}) {
        SCOPED_TRACE(with_cer ? "the package's .cer" : "no .cer");
        e2e_case c;
        start_clean(&c);
        ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, with_cer ? signer.der() : ""));
        program_run run = run_program(place_command(c), L"--trust-signer --hardware-id USB\\VID_1209&PID_0001 "
                                                        L"tavrin_sample.inf",
                                      c.package, case_env(c, "result=0;error=0xE000020B"));
        // The refusal's result is -23, so the command exits with 100 + 23 = 123.
        EXPECT_EQ(with_cer ? 0u : 123u, run.exit_code) << run.out << run.err;
        EXPECT_EQ(with_cer, trusted_in("Root", signer.thumbprint()));
        EXPECT_EQ(with_cer, trusted_in("TrustedPublisher", signer.thumbprint()));
        // A refused package is never installed, so it has no record at all, not merely one without
        // a thumbprint.
        EXPECT_EQ(with_cer ? signer.thumbprint() : "<no record>", record_value(L"SignerThumbprint"));
        if (!with_cer) {
            EXPECT_NE(std::string::npos,
                      run.err.find("cannot trust the package's signer: the package carries no certificate (.cer) "
                                   "beside tavrin_sample.cat"))
                << run.err;
        }
        untrust_in_both(signer);
    }
}

/* The C option: the installer gets the word only when it is set. */
TEST(SignerTrust, TheCOptionAsksForTheWord)
{
    test_signer signer(named(L"CN=tavrin trust c option"));
    ASSERT_NE(nullptr, signer.cert());
    for (int trust : {1, 0}) {
        SCOPED_TRACE(trust ? "trust_signer set" : "trust_signer 0");
        e2e_case c;
        start_clean(&c);
        ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, signer.der()));
        // The options take plain char pointers, so these strings are named locals that stay alive
        // until tavrin_install has returned; pointers into temporaries would dangle.
        const std::string installer = narrow(c.exe), inf = narrow(c.package + L"\\tavrin_sample.inf");
        tavrin_options o;
        // Initialised before any field is set, so that the fields not named below have defined
        // values and those that are named keep what they are given.
        tavrin_options_init(&o, sizeof o);
        o.installer = installer.c_str();
        o.inf_path = inf.c_str();
        o.hardware_id = SAMPLE_HWID;
        o.elevation = TAVRIN_ELEVATE_NEVER;
        o.time_limit_ms = 30000;
        o.trust_signer = trust;
        tavrin_outcome out;
        tavrin_outcome_init(&out, sizeof out);
        int ok;
        {
            // The block bounds the two settings to the call itself, so the checks after it and the
            // next pass run without them.
            scoped_env windir(L"WINDIR", c.windir);
            scoped_env newdev(L"TAVRIN_NEWDEV", L"result=0;error=0xE000020B;record=" + c.record);
            ok = tavrin_install(&o, &out);
        }
        ASSERT_EQ(1, ok) << out.error;
        EXPECT_EQ(0, out.result_code);
        EXPECT_EQ(trust == 1, trusted_in("Root", signer.thumbprint()));
        EXPECT_EQ(trust == 1, trusted_in("TrustedPublisher", signer.thumbprint()));
        EXPECT_EQ(trust == 1 ? signer.thumbprint() : "", record_value(L"SignerThumbprint"));
        // The pass with the option set runs first; its trust has to go, or the pass without it
        // would find the signer in both stores and fail.
        untrust_in_both(signer);
    }
}

/* A catalog name that leads out of the package folder is refused before
 * anything is read of it. */
TEST(SignerTrust, ACatalogNameWithAFolderIsRefused)
{
    e2e_case c;
    start_clean(&c);
    test_signer signer(named(L"CN=tavrin trust elsewhere"));
    ASSERT_NE(nullptr, signer.cert());
    ASSERT_NO_FATAL_FAILURE(make_package(c, {&signer}, signer.der()));
    const std::wstring inf = c.package + L"\\tavrin_sample.inf";
    std::string text = read_text_file(inf);
    const std::string line = "CatalogFile = tavrin_sample.cat";
    // Makes sure there is a line to replace. If the sample INF were worded differently the test
    // stops here, where replace would throw for a position past the end.
    ASSERT_NE(std::string::npos, text.find(line));
    text.replace(text.find(line), line.size(), "CatalogFile = ..\\package\\tavrin_sample.cat");
    // The catalog was made before this edit and no longer fits the INF's text. The expected line
    // speaks of the name alone, so the name is what the installer objects to first.
    write_text_file(inf, text);
    session_result r = run_trusted(c);
    EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf")}, answered_requests("", SAMPLE_HWID, ""),
                    before_installing(),
                    {log_line(std::string(REFUSAL) + "the INF's catalog ..\\package\\tavrin_sample.cat is not a file "
                                                     "name of the package folder")},
                    installed_run_end(-23)}),
              render_frames(r.frames));
    EXPECT_FALSE(trusted_in("Root", signer.thumbprint()));
    EXPECT_FALSE(file_exists(widen(staged_inf(SAMPLE_INF))));
}

/* The way an application takes with a package the builder made: the real
 * command makes it (its own self-signed certificate), installs it with
 * --trust-signer, and removes it by its INF's name; the certificate the
 * package carries is in both stores and recorded in between, and in
 * neither afterwards, nor the record. */
TEST(SignerTrust, APackageTheBuilderMadeIsTrustedAndRemovedWithIt)
{
    e2e_case c;
    start_clean(&c);
    const std::wstring command = place_command(c), folder = c.dir + L"\\built";
    // The builder's naming: 1209 and 0001 are the ids passed below, while 1_0_0_0 is not given on
    // the command line and so comes from the builder itself.
    const std::string name = "winusb_1209_0001_1_0_0_0.inf";
    const std::wstring inf = folder + L"\\" + widen(name);
    /* Wine's removal keeps the staged copies: they go whatever happens,
     * or a later run in the prefix would find this package. */
    struct staged_copies {
        // A destructor also runs when an ASSERT returns early. The name is spelled out again
        // because a local struct cannot use the function's own variables, and start_clean deletes
        // only the sample INF's staged copy.
        ~staged_copies() { DeleteFileW(widen(staged_inf("winusb_1209_0001_1_0_0_0.inf")).c_str()); }
    } remove_after;
    program_run made = run_program(command, L"--make-package \"" + folder + L"\" --vid 1209 --pid 0001 "
                                            L"--device-name \"Tavrin Sample Device\" --vendor Tavrin",
                                   c.dir, {});
    ASSERT_EQ(0u, made.exit_code) << made.out << made.err;
    const std::string cer = read_text_file(folder + L"\\winusb_1209_0001_1_0_0_0.cer");
    // The certificate is the builder's own, so its context is made from the file's bytes and freed
    // by the pointer on every way out. Bytes that are not a certificate give a null pointer, which
    // the next assertion reports.
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> cert(
        CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)cer.data(), (DWORD)cer.size()),
        CertFreeCertificateContext);
    ASSERT_NE(nullptr, cert) << "the package carries its signer's certificate";
    BYTE hash[20];
    DWORD size = sizeof hash;
    ASSERT_TRUE(CertGetCertificateContextProperty(cert.get(), CERT_SHA1_HASH_PROP_ID, hash, &size));
    // Spelled as two upper-case hex digits a byte, 40 in all, with the leading zero kept: 0x0A
    // becomes "0A". The record is compared as a string below, so the spelling has to match
    // exactly. Three chars hold the two digits and the terminator.
    std::string thumbprint;
    for (BYTE b : hash) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", b);
        thumbprint += hex;
    }

    program_run installed = run_program(command, L"--trust-signer --hardware-id USB\\VID_1209&PID_0001 \"" + inf + L"\"",
                                        folder, case_env(c, "result=0;error=0xE000020B"));
    EXPECT_EQ(0u, installed.exit_code) << installed.out << installed.err;
    EXPECT_TRUE(trusted_in("Root", thumbprint));
    EXPECT_TRUE(trusted_in("TrustedPublisher", thumbprint));
    EXPECT_EQ(szOID_PKIX_KP_CODE_SIGNING, usage_property(L"Root", cert.get()));
    // The INF was given by its full path, but its record is found under the file name alone.
    EXPECT_EQ(thumbprint, record_value(L"SignerThumbprint", name.c_str()));
    EXPECT_EQ("USB\\VID_1209&PID_0001", record_value(L"HardwareId", name.c_str()));

    // Only the INF's name is passed, not the folder it was built in. This run is also what takes
    // the certificate out of the stores: there is no test_signer here to hand to untrust_in_both.
    program_run removed = run_program(command, L"--remove " + widen(name), c.dir, case_env(c));
    EXPECT_EQ(0u, removed.exit_code) << removed.out << removed.err;
    EXPECT_FALSE(trusted_in("Root", thumbprint));
    EXPECT_FALSE(trusted_in("TrustedPublisher", thumbprint));
    EXPECT_EQ("<no record>", record_value(L"SignerThumbprint", name.c_str()));
}
