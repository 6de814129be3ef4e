/* Removing a package end to end: the real exe over the real pipe, after
 * real stagings in the test's own prefix. Under Wine the staged copy of
 * an INF keeps its own name and SetupUninstallOEMInfW leaves it in place,
 * so what shows a removal here is the record of the package, gone, and
 * the stream. */
#include "program_run.h"
#include "run_streams.h"

#include <tavrin/parent.h>

#include <devguid.h>
#include <setupapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <iterator>

using namespace tavrin;

namespace {

// One subkey per recorded package sits under this HKLM key, named by the published INF, as in
// Packages\oem42.inf. The helpers below build their paths from it, so a wrong path here would make
// a record look absent.
const wchar_t* const PACKAGES_KEY = L"Software\\Tavrin\\tavrin-installer\\Packages";
const char* const SAMPLE_INF = "tavrin_sample.inf";

/* What a record holds, "" for a value that is absent; "absent" as the
 * whole for no record. */
struct record_values {
    // An absent value and a stored empty one both read as "", so the pair cannot tell them apart.
    // The comparison covers these two values alone: a SignerThumbprint in the record does not
    // affect it.
    std::string original, hardware_id;
    bool operator==(const record_values& o) const { return original == o.original && hardware_id == o.hardware_id; }
};
// The angle brackets cannot occur in a Windows file name, so no real OriginalInf compares equal to
// this. A key that exists without values reads as {"", ""} and so stays distinct from a key that
// is gone.
const record_values NO_RECORD = {"<no record>", ""};

// Reads one string value of an open record key; a failed query, whether the value is absent or too
// long for the buffer, comes back as "".
std::string read_value(HKEY key, const wchar_t* name)
{
    // RegQueryValueExW counts in bytes and does not promise a terminator. The size given is 1022
    // of the buffer's 1024 bytes, so with the zeroed array the last character stays zero and the
    // text ends there, at 511 characters at most.
    wchar_t text[512] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, NULL, NULL, (BYTE*)text, &size) != ERROR_SUCCESS)
        return "";
    return narrow(text);
}

// Looks a record up by the published name, which after rename_as_windows_would is oem42.inf and no
// longer the sample's own name. Registry key names ignore case. Any failure to open the key counts
// as no record.
record_values read_record(const std::string& published)
{
    HKEY key;
    std::wstring path = std::wstring(PACKAGES_KEY) + L"\\" + widen(published);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return NO_RECORD;
    record_values r = {read_value(key, L"OriginalInf"), read_value(key, L"HardwareId")};
    RegCloseKey(key);
    return r;
}

// The registry outlives a single case, so tests call this before staging to keep an earlier record
// from matching. The key may not exist yet, hence the unchecked result. Staged INF files are not
// touched; tests that need them gone delete them themselves.
void clear_records()
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, PACKAGES_KEY);
}

/* Stages the sample for hardware_id (the stand-in's update finds no
 * device, so the INF is staged) and checks the run succeeded. */
void stage_sample(const e2e_case& c, const std::string& hardware_id, const std::string& inf = SAMPLE_INF)
{
    session_options o = case_options(c, widen(inf), "", hardware_id, "");
    o.env.push_back(failing_update(c, 0xE000020B));
    session_result r;
    // A fatal assertion in a helper returns from the helper alone. Callers therefore wrap the call
    // in ASSERT_NO_FATAL_FAILURE, so that a test does not go on to remove a package that was not
    // staged.
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    ASSERT_EQ(0u, r.exit_code);
}

/* As Windows names a package: the record moved to oem42.inf, and a copy of
 * the staged INF under that name in the INF folder. */
void rename_as_windows_would(const std::string& hardware_id)
{
    // Needs a finished stage_sample, since the last step copies the INF it staged. The new record
    // is written from the arguments, not read from the old one, so OriginalInf and HardwareId are
    // the values it carries.
    HKEY key;
    const std::wstring path = std::wstring(PACKAGES_KEY) + L"\\oem42.inf";
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL));
    const std::wstring original = widen(SAMPLE_INF), id = widen(hardware_id);
    // REG_SZ data is sized in bytes with its terminator: "tavrin_sample.inf" has 17 characters, so
    // (17 + 1) * 2 = 36 bytes are written.
    RegSetValueExW(key, L"OriginalInf", 0, REG_SZ, (const BYTE*)original.c_str(),
                   (DWORD)((original.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(key, L"HardwareId", 0, REG_SZ, (const BYTE*)id.c_str(), (DWORD)((id.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    // The old key has to go, or the hardware id and the original name would match two records and
    // a removal would report two packages.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(PACKAGES_KEY) + L"\\" + widen(SAMPLE_INF)).c_str());
    // FALSE lets the copy overwrite an oem42.inf left by an earlier case. The sample's own staged
    // file stays beside it.
    ASSERT_TRUE(CopyFileW(widen(staged_inf(SAMPLE_INF)).c_str(), widen(staged_inf("oem42.inf")).c_str(), FALSE));
}

/* A removal run's stream: the name, the lock's line, the reader, then
 * what the removal said, and the end. No request and no restore-point
 * line: a removal asks nothing and leaves the setting alone. */
lines removal_run(const std::string& name, const lines& removal, int result)
{
    // The result appears just before the reader's end line: -21 gives "MSG_RESULT -21". The caller
    // supplies everything between the reader's start and MSG_WORK_DONE, so a refusal passes a
    // single log line and a removal passes the lines from removed().
    return join({{log_line("got parameter " + name), LOCK_LINE}, reader_start_lines(), removal,
                 {"MSG_WORK_DONE", "MSG_RESULT " + std::to_string(result), READER_END_LINE}});
}

// The order of these four lines matters to callers: the busy pair sits at indexes 1 and 2, and the
// device test inserts its lines at index 2, between the two. Under Wine published and original are
// equal unless the test has renamed the package.
lines removed(const std::string& published, const std::string& hardware_id, const std::string& original = SAMPLE_INF)
{
    return {log_line("Removing driver package " + published + " (" + original + ", for " + hardware_id +
                     ") - please wait..."),
            "MSG_BUSY_BEGIN", "MSG_BUSY_END",
            log_line("driver package " + published + " removed from the driver store")};
}

/* A staging records the package silently: the stream is the staging's as
 * before, and the record names the INF and the hardware id. */
TEST(Removal, StagingRecordsThePackageWithoutAFrameOfItsOwn)
{
    e2e_case c = prepare_case({NEWDEV});
    clear_records();
    // These are stage_sample's own steps, written out because this test needs the frames of the
    // staging run, which the helper does not hand back.
    session_options o = case_options(c, widen(SAMPLE_INF), "", SAMPLE_HWID, "");
    o.env.push_back(failing_update(c, 0xE000020B));
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf")}, answered_requests("", SAMPLE_HWID, ""),
                    before_installing(), driver_update(SAMPLE_HWID),
                    {log_line("Device was not detected (Copying driver files for next time device is plugged in).")},
                    staging(), {log_line("copied inf to " + staged_inf(SAMPLE_INF))}, after_installed(""),
                    installed_run_end(0)}),
              render_frames(r.frames));
    expect_run_end(r, 0);
    // Wine keeps the INF's own name for the staged copy, so the record's key and its OriginalInf
    // are the same text here.
    EXPECT_EQ((record_values{SAMPLE_INF, SAMPLE_HWID}), read_record(SAMPLE_INF));
}

/* A driver update names no published INF: it is looked up afterwards,
 * silently, with SetupCopyOEMInfW and SP_COPY_NOOVERWRITE, which under
 * Wine names a copy with the INF's own name. */
TEST(Removal, DriverUpdateRecordsThePackageWithoutAFrameOfItsOwn)
{
    // The lookup after the update must give the same stream and record whether it has to copy the
    // INF or finds it already there, so both starting points are run.
    for (bool staged_before : {false, true}) {
        SCOPED_TRACE(staged_before ? "the package already in the INF folder" : "the package not there yet");
        e2e_case c = prepare_case({NEWDEV});
        clear_records();
        // An earlier test may have left the staged copy in the prefix; with it in place the first
        // round would not cover a package that is not there yet.
        DeleteFileW(widen(staged_inf(SAMPLE_INF)).c_str());
        if (staged_before) {
            // Staging puts the file in the INF folder, and clearing the records afterwards leaves
            // the file alone. The record checked at the end can then come from the update run
            // alone, and its hardware id cannot be the empty one given here.
            ASSERT_NO_FATAL_FAILURE(stage_sample(c, ""));
            clear_records();
        }
        session_options o = case_options(c, widen(SAMPLE_INF), "", SAMPLE_HWID, "");
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf")}, answered_requests("", SAMPLE_HWID, ""),
                        before_installing(), driver_update(SAMPLE_HWID), {log_line("driver update completed")},
                        after_installed(""), installed_run_end(0)}),
                  render_frames(r.frames));
        EXPECT_EQ((record_values{SAMPLE_INF, SAMPLE_HWID}), read_record(SAMPLE_INF));
        // In the first round the file was deleted before the run, so finding it now shows that the
        // lookup itself put it there.
        EXPECT_TRUE(file_exists(widen(staged_inf(SAMPLE_INF))));
    }
}

// One way of naming the package. windows_name decides both whether the package is renamed after
// staging and which key the record is expected under.
struct removal_row {
    const char* what;
    const char* name;               /* as given to --remove */
    bool windows_name;              /* the package published as oem42.inf */
    const char* mode;
};

/* Each kind of name removes the package and its record, and nothing else. */
TEST(Removal, EachKindOfNameRemovesThePackageAndItsRecord)
{
    const removal_row rows[] = {
        {"the published name", "tavrin_sample.inf", false, "--remove"},
        {"the published name in other case", "TAVRIN_SAMPLE.INF", false, "--remove"},
        {"the hardware id", "USB\\VID_1209&PID_0001", false, "--remove"},
        {"the hardware id in other case", "usb\\vid_1209&pid_0001", false, "--remove"},
        {"a published name as Windows gives", "oem42.inf", true, "--remove"},
        {"the original name of a package published as oem42.inf", "tavrin_sample.inf", true, "--remove"},
        {"the published name, devices keeping the driver", "tavrin_sample.inf", false, "--remove-keep-devices"},
    };
    for (const removal_row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        clear_records();
        ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
        // The name given and the published name may differ: for the original name with
        // windows_name set, the run is given tavrin_sample.inf while the record and the removal
        // lines say oem42.inf.
        std::string published = SAMPLE_INF;
        if (row.windows_name) {
            ASSERT_NO_FATAL_FAILURE(rename_as_windows_would(SAMPLE_HWID));
            published = "oem42.inf";
        }
        // Proves the record was there under the expected key before the run. Otherwise the check
        // for NO_RECORD below would also pass if staging had recorded nothing.
        ASSERT_EQ((record_values{SAMPLE_INF, SAMPLE_HWID}), read_record(published));

        // The tail is the quoted name followed by the mode word, for instance "oem42.inf"
        // --remove. The installer takes the two as separate arguments.
        session_options o = case_options(c, L"\"" + widen(row.name) + L"\" " + widen(row.mode));
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        // The first line repeats the name just as it was given, so the lower-case hardware id
        // shows up there in lower case, while the removal lines use the published name and the
        // hardware id from the record.
        EXPECT_EQ(removal_run(row.name, removed(published, SAMPLE_HWID), 0), render_frames(r.frames));
        EXPECT_TRUE(r.requests_seen.empty());
        expect_run_end(r, 0);
        EXPECT_EQ(NO_RECORD, read_record(published));
        // Wine leaves the file in the INF folder, so the copy made for the renamed rows is cleaned
        // up here. For the other rows there is normally nothing to delete, and the result is
        // ignored.
        DeleteFileW(widen(staged_inf("oem42.inf")).c_str());
    }
}

/* Two packages of ours for one hardware id: both go. (The second differs
 * from the first: Wine, like Windows, publishes an INF identical to one in
 * the INF folder under that one's name.) */
TEST(Removal, AHardwareIdRemovesEveryPackageOfOursForIt)
{
    e2e_case c = prepare_case({NEWDEV});
    clear_records();
    // The second name matters as well as the changed content: under Wine it becomes the key of the
    // second record, so it must differ from the first package's.
    const std::string second = "tavrin_sample2.inf";
    write_text_file(c.package + L"\\" + widen(second),
                    read_text_file(c.package + L"\\" + widen(SAMPLE_INF)) + "; the sample's second edition\r\n");
    // The order builds two records for one hardware id: the sample is staged and moved to
    // oem42.inf, then the second INF is staged under its own name. Renaming after the second
    // staging would leave the same records, but renaming must follow the first.
    ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
    ASSERT_NO_FATAL_FAILURE(rename_as_windows_would(SAMPLE_HWID));
    ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID, second));
    session_options o = case_options(c, L"\"USB\\VID_1209&PID_0001\" --remove");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    /* in the registry's order of the keys */
    EXPECT_EQ(removal_run(SAMPLE_HWID,
                          join({removed("oem42.inf", SAMPLE_HWID), removed(second, SAMPLE_HWID, second)}), 0),
              render_frames(r.frames));
    EXPECT_EQ(NO_RECORD, read_record("oem42.inf"));
    EXPECT_EQ(NO_RECORD, read_record(second));
    DeleteFileW(widen(staged_inf("oem42.inf")).c_str());
    DeleteFileW(widen(staged_inf(second)).c_str());
}

/* A record whose package has gone from the INF folder (removed by another
 * tool): only the record goes. */
TEST(Removal, ARecordWithoutItsPackageIsRemovedAlone)
{
    e2e_case c = prepare_case({NEWDEV});
    clear_records();
    ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
    ASSERT_NO_FATAL_FAILURE(rename_as_windows_would(SAMPLE_HWID));
    // Asserted, because the case is about a missing file: with oem42.inf still in place this would
    // be an ordinary removal. The sample's staged copy under its own name remains and must not be
    // taken for the package.
    ASSERT_TRUE(DeleteFileW(widen(staged_inf("oem42.inf")).c_str()));
    session_options o = case_options(c, L"oem42.inf --remove");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    // removed() does not fit, as its last line says the package left the store. The busy pair
    // still appears and the result is still 0: clearing a stale record counts as success.
    EXPECT_EQ(removal_run("oem42.inf",
                          {log_line("Removing driver package oem42.inf (tavrin_sample.inf, for " + std::string(SAMPLE_HWID) +
                                    ") - please wait..."),
                           "MSG_BUSY_BEGIN", "MSG_BUSY_END",
                           log_line("oem42.inf is no longer in the driver store: only its record is removed")},
                          0),
              render_frames(r.frames));
    EXPECT_EQ(NO_RECORD, read_record("oem42.inf"));
}

// tail is the raw command line, with quotes where the row has them; name is the same argument as
// the installer echoes it, without quotes. line is the log text before log_line wraps it.
struct refusal_row {
    const char* what;
    std::wstring tail;
    const char* name;
    std::string line;
    int result;
};

/* A name that names no package of ours is refused in words, with a code of
 * its own, and our own package stays with its record. */
TEST(Removal, NamesOfNoPackageOfOursAreRefused)
{
    const std::string not_found = " (a published INF name, an original INF name or a hardware id): nothing was removed.";
    // The codes separate two refusals: -20 when nothing matches the name, -21 when the INF is in
    // the store but has no record. The path row gives -20 although tavrin_other.inf is staged for
    // it too, so a name with folders in it does not count as that package.
    const refusal_row rows[] = {
        {"a published name not there", L"oem999.inf --remove", "oem999.inf",
         "No driver package matches oem999.inf" + not_found, -20},
        {"a hardware id of no package", L"\"USB\\VID_FFFF&PID_FFFF\" --remove", "USB\\VID_FFFF&PID_FFFF",
         "No driver package matches USB\\VID_FFFF&PID_FFFF" + not_found, -20},
        {"a path", L"..\\inf\\tavrin_other.inf --remove", "..\\inf\\tavrin_other.inf",
         "No driver package matches ..\\inf\\tavrin_other.inf" + not_found, -20},
        {"a package in the store that is not ours", L"tavrin_other.inf --remove-keep-devices", "tavrin_other.inf",
         "The driver package tavrin_other.inf was not installed by tavrin-installer: it was left in place.", -21},
    };
    for (const refusal_row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        clear_records();
        ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
        /* another tool's package, in the INF folder but not in our records */
        ASSERT_TRUE(CopyFileW(widen(staged_inf(SAMPLE_INF)).c_str(), widen(staged_inf("tavrin_other.inf")).c_str(),
                              FALSE));
        // Staging comes first and uses options of its own; the refused run then starts with our
        // package recorded and the foreign INF in the folder, so a removal of either would show
        // below.
        session_options o = case_options(c, row.tail);
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        // The one log line stands where a removal would have its four: a refusal comes before the
        // busy pair.
        EXPECT_EQ(removal_run(row.name, {log_line(row.line)}, row.result), render_frames(r.frames));
        expect_run_end(r, row.result);
        EXPECT_EQ((record_values{SAMPLE_INF, SAMPLE_HWID}), read_record(SAMPLE_INF)) << "ours stays";
        EXPECT_TRUE(file_exists(widen(staged_inf("tavrin_other.inf"))));
        // Removed by hand because the refusal leaves it, and the next row makes its own copy.
        DeleteFileW(widen(staged_inf("tavrin_other.inf")).c_str());
    }
}

/* A mode word the installer does not know is refused before anything is
 * asked or done: a parent asking for more than an installation never gets
 * a plain one. */
TEST(Removal, UnknownModesAreRefusedBeforeAnythingRuns)
{
    // shown is the word the message quotes. Two words are refused although --remove is a known
    // mode: more than one word after the name is not accepted. An empty word is refused too, and
    // does not pass for a plain installation.
    const struct {
        const char* what;
        std::wstring tail;
        const char* shown;
    } rows[] = {
        {"an unknown word", L"tavrin_sample.inf --frobnicate", "--frobnicate"},
        {"a word of another case", L"tavrin_sample.inf --REMOVE", "--REMOVE"},
        {"two words", L"tavrin_sample.inf --remove --remove", "--remove"},
        {"an empty word", L"tavrin_sample.inf \"\"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        clear_records();
        // A hardware id is ready as an answer although none should be asked for: an installer that
        // went on to install would get its answer and show up in requests_seen.
        session_options o = case_options(c, row.tail, "", SAMPLE_HWID, "");
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf"),
                         log_line(std::string("unknown mode ") + row.shown +
                                  " after the name: give one of --remove, --remove-keep-devices, --trust-signer, "
                                  "or none to install")},
                        early_run_end(-22)}),
                  render_frames(r.frames));
        EXPECT_TRUE(r.requests_seen.empty());
        expect_run_end(r, -22);
        EXPECT_EQ("", read_text_file(c.record)) << "no update";
        EXPECT_EQ(NO_RECORD, read_record(SAMPLE_INF));
    }
}

/* A device of the prefix, made for one case and removed after it, whose
 * driver key says it runs the published INF. */
struct test_device {
    // Kept for exists() and remove(), which open the device afresh by this id. It is set in the
    // initializer list because the constructor's body calls remove() before anything else.
    std::string instance_id;
    // Builds the device in the order SetupAPI needs: an element in a list, its registration, its
    // hardware id, then its driver key. The checks are EXPECT because ASSERT returns a value-less
    // return, which gtest does not allow in constructors.
    test_device(const std::string& id, const std::string& hardware_id, const std::string& inf_path) : instance_id(id)
    {
        GUID usb = GUID_DEVCLASS_USB;
        SP_DEVINFO_DATA d;
        remove(); /* left over from an aborted run */
        HDEVINFO list = SetupDiCreateDeviceInfoList(&usb, NULL);
        // SetupAPI checks cbSize to learn the version of the structure, and fails the call if it
        // is not set beforehand.
        d.cbSize = sizeof d;
        EXPECT_TRUE(SetupDiCreateDeviceInfoA(list, id.c_str(), &usb, NULL, NULL, 0, &d)) << GetLastError();
        // Registration is what makes the device last beyond this list, so that the installer, a
        // separate process, can find it. The driver key below also needs a registered device.
        EXPECT_TRUE(SetupDiRegisterDeviceInfo(list, &d, 0, NULL, NULL, NULL)) << GetLastError();
        // SPDRP_HARDWAREID is a list of strings: one NUL ends the id and a second ends the list.
        // "USB\VID_1209&PID_0001" has 21 characters, so 23 bytes are stored.
        const std::string ids = hardware_id + std::string(2, '\0');
        EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyA(list, &d, SPDRP_HARDWAREID, (const BYTE*)ids.data(),
                                                      (DWORD)ids.size()))
            << GetLastError();
        HKEY driver = SetupDiCreateDevRegKeyA(list, &d, DICS_FLAG_GLOBAL, 0, DIREG_DRV, NULL, NULL);
        EXPECT_NE(INVALID_HANDLE_VALUE, driver) << GetLastError();
        // This call reports failure with INVALID_HANDLE_VALUE, not NULL, so a test against NULL
        // would let a failed key through to the write.
        if (driver != INVALID_HANDLE_VALUE) {
            // InfPath ties the device to a published INF. The installer's lines about devices in
            // the tests below depend on it: tavrin_sample.inf makes the device one of ours,
            // oem7.inf another's.
            RegSetValueExA(driver, "InfPath", 0, REG_SZ, (const BYTE*)inf_path.c_str(), (DWORD)inf_path.size() + 1);
            RegCloseKey(driver);
        }
        // Frees the list in memory; the registered device stays in the prefix until remove() or
        // the installer takes it away.
        SetupDiDestroyDeviceInfoList(list);
    }
    // Runs also when a fatal assertion leaves the test early, so the device does not reach the
    // next row or test.
    ~test_device() { remove(); }
    // Opens the id in a new, empty list rather than reusing old data, so the answer reflects what
    // the installer has done since. Opening does not create a missing device.
    bool exists() const
    {
        HDEVINFO list = SetupDiCreateDeviceInfoList(NULL, NULL);
        SP_DEVINFO_DATA d;
        d.cbSize = sizeof d;
        bool found = SetupDiOpenDeviceInfoA(list, instance_id.c_str(), NULL, 0, &d) != FALSE;
        SetupDiDestroyDeviceInfoList(list);
        return found;
    }
    // A device that cannot be opened is passed over silently: that is the usual state before
    // construction, and also after the installer has removed the device itself.
    void remove()
    {
        HDEVINFO list = SetupDiCreateDeviceInfoList(NULL, NULL);
        SP_DEVINFO_DATA d;
        d.cbSize = sizeof d;
        if (SetupDiOpenDeviceInfoA(list, instance_id.c_str(), NULL, 0, &d))
            SetupDiRemoveDevice(list, &d);
        SetupDiDestroyDeviceInfoList(list);
    }
};

/* The devices that run the package lose it, or are told they keep it,
 * with the stand-in newdev and with Wine's own (whose DiUninstallDevice
 * would end the process: it is not called). */
TEST(Removal, DevicesThatUseThePackageLoseItOrKeepIt)
{
    const std::string id = "USB\\VID_1209&PID_0001\\TAVRIN-REMOVAL";
    // device_lines belong between the busy markers, and after follows the line saying the package
    // left the store. Keeping the device brings no closing lines; removing it brings those of
    // after_installed, as an installation does.
    const struct {
        const char* what;
        const char* mode;
        bool wine_newdev;
        lines device_lines;
        lines after;
        bool device_stays;
    } rows[] = {
        {"kept", "--remove-keep-devices", false,
         {log_line("device " + id + " keeps the driver of tavrin_sample.inf until it is installed again")}, {}, true},
        {"removed", "--remove", false, {log_line("removed device " + id + " and its driver")},
         after_installed(""), false},
        {"removed, with Wine's newdev", "--remove", true, {log_line("removed device " + id + " and its driver")},
         after_installed(""), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        clear_records();
        ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
        if (row.wine_newdev)
            c = prepare_case(); /* the record and the staged INF stay in the prefix */
        // Made inside the loop, so its destructor removes it before the next row creates the same
        // instance id.
        test_device device(id, SAMPLE_HWID, SAMPLE_INF);
        session_options o = case_options(c, widen(SAMPLE_INF) + L" " + widen(row.mode));
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        lines removal = removed(SAMPLE_INF, SAMPLE_HWID);
        // For the "removed" row this gives: Removing, MSG_BUSY_BEGIN, the device's line,
        // MSG_BUSY_END, removed from the store, then the lines of after. The second insert asks
        // for end() anew, since the first one invalidates earlier iterators.
        removal.insert(removal.begin() + 2, row.device_lines.begin(), row.device_lines.end());
        removal.insert(removal.end(), row.after.begin(), row.after.end());
        EXPECT_EQ(removal_run(SAMPLE_INF, removal, 0), render_frames(r.frames));
        EXPECT_EQ(row.device_stays, device.exists());
        EXPECT_EQ(NO_RECORD, read_record(SAMPLE_INF));
    }
}

/* A hardware id whose devices run a driver of another's is not ours. */
TEST(Removal, AHardwareIdOfAnotherDriverIsNotOurs)
{
    e2e_case c = prepare_case({NEWDEV});
    clear_records();
    // No package is staged and the records are empty, so the installer can connect this hardware
    // id with oem7.inf through the device's driver key alone.
    test_device device("USB\\VID_1209&PID_0002\\TAVRIN-OTHER", "USB\\VID_1209&PID_0002", "oem7.inf");
    session_options o = case_options(c, L"\"USB\\VID_1209&PID_0002\" --remove");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    // The result is -21 and not -20: the id does match a device, but its INF has no record. The
    // line therefore names both the INF and the hardware id.
    EXPECT_EQ(removal_run("USB\\VID_1209&PID_0002",
                          {log_line("The driver oem7.inf of the device with USB\\VID_1209&PID_0002 was not installed "
                                    "by tavrin-installer: it was left in place.")},
                          -21),
              render_frames(r.frames));
    EXPECT_TRUE(device.exists());
}

/* A self-signed certificate made for the test, trusted in the machine's
 * Root and TrustedPublisher stores as the installer trusts a package's
 * signer. */
struct trusted_signer {
    // Used both as the registry key name in the stores and as the value put into the package's
    // record. make() appends to it, so it is to be called once for an object.
    std::string thumbprint; /* upper-case hex */
    void make()
    {
        HCRYPTPROV provider = 0;
        HCRYPTKEY key = 0;
        const wchar_t* container = L"tavrin-removal-test";
        // Deletes a key container left by an earlier run; without this CRYPT_NEWKEYSET below would
        // fail because the name exists. On a first run there is nothing to delete, so the result
        // is not checked.
        CryptAcquireContextW(&provider, container, NULL, PROV_RSA_AES, CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET);
        // After CRYPT_DELETEKEYSET the handle is not valid even when the call succeeds, so it is
        // cleared before it is used again.
        provider = 0;
        ASSERT_TRUE(CryptAcquireContextW(&provider, container, NULL, PROV_RSA_AES,
                                         CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET))
            << GetLastError();
        // The upper 16 bits of the flags carry the key length, hence 2048 << 16 for a 2048-bit
        // key.
        ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 2048 << 16, &key)) << GetLastError();
        BYTE name[256];
        DWORD name_size = sizeof name;
        ASSERT_TRUE(CertStrToNameW(X509_ASN_ENCODING, L"CN=tavrin removal test", CERT_X500_NAME_STR, NULL, name,
                                   &name_size, NULL))
            << GetLastError();
        // The blob points into name and does not copy it, so the buffer has to live until the
        // certificate has been made.
        CERT_NAME_BLOB subject = {name_size, name};
        // Tells the certificate where its private key lies. The container, provider type, machine
        // flag and key spec must agree with the calls above, or the key would not be found through
        // it.
        CRYPT_KEY_PROV_INFO key_info = {};
        key_info.pwszContainerName = (LPWSTR)container;
        key_info.dwProvType = PROV_RSA_AES;
        key_info.dwFlags = CRYPT_MACHINE_KEYSET;
        key_info.dwKeySpec = AT_SIGNATURE;
        PCCERT_CONTEXT certificate = CertCreateSelfSignCertificate(provider, &subject, 0, &key_info, NULL, NULL, NULL, NULL);
        ASSERT_NE(nullptr, certificate) << GetLastError();
        BYTE hash[20];
        DWORD hash_size = sizeof hash;
        ASSERT_TRUE(CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &hash_size));
        // A SHA-1 hash is 20 bytes, so the thumbprint is 40 digits. %02X keeps the leading zero,
        // 0x0A becoming "0A"; without it the text would be too short to match the store's key
        // name. hex has room for two digits and the terminator.
        for (BYTE b : hash) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02X", b);
            thumbprint += hex;
        }
        for (const wchar_t* store_name : {L"Root", L"TrustedPublisher"}) {
            // The registry provider opens the machine store's registry part directly, which is the
            // place trusted_in() reads.
            HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                             store_name);
            ASSERT_NE(nullptr, store) << GetLastError();
            EXPECT_TRUE(CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, NULL));
            CertCloseStore(store, 0);
        }
        // The stores hold copies of their own by now, so the context, the key and the provider can
        // be released without undoing the trust.
        CertFreeCertificateContext(certificate);
        CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
    }
    /* Whether the machine's store holds it, as the registry shows it. */
    bool trusted_in(const char* store) const
    {
        // A system store keeps each certificate in a subkey named by its thumbprint, so opening
        // that subkey is enough and its content is not read.
        HKEY key;
        const std::string path = std::string("Software\\Microsoft\\SystemCertificates\\") + store +
                                 "\\Certificates\\" + thumbprint;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
};

/* The signer recorded for a package leaves both stores with it; the
 * record's thumbprint is what names it. */
TEST(Removal, TheSignerTrustedForThePackageLeavesBothStores)
{
    e2e_case c = prepare_case({NEWDEV});
    clear_records();
    ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
    trusted_signer signer;
    ASSERT_NO_FATAL_FAILURE(signer.make());
    // Checked before the removal, so that the two EXPECT_FALSE checks at the end show a change and
    // not a certificate that was missing all along.
    ASSERT_TRUE(signer.trusted_in("Root"));
    ASSERT_TRUE(signer.trusted_in("TrustedPublisher"));
    HKEY key;
    const std::wstring path = std::wstring(PACKAGES_KEY) + L"\\" + widen(SAMPLE_INF);
    // Opened, not created: staging must already have made the record. The test adds the thumbprint
    // itself, as this staging did not ask the installer to trust a signer.
    ASSERT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key));
    const std::wstring thumbprint = widen(signer.thumbprint);
    // The 40 digits and the terminator make (40 + 1) * 2 = 82 bytes.
    RegSetValueExW(key, L"SignerThumbprint", 0, REG_SZ, (const BYTE*)thumbprint.c_str(),
                   (DWORD)((thumbprint.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);

    session_options o = case_options(c, widen(SAMPLE_INF) + L" --remove");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    // The signer's lines follow the package's own, Root before TrustedPublisher. The thumbprint
    // must be spelled as in the record, in upper case.
    EXPECT_EQ(removal_run(SAMPLE_INF,
                          join({removed(SAMPLE_INF, SAMPLE_HWID),
                                {log_line("the signer " + signer.thumbprint +
                                          " is no longer trusted in the machine's Root store"),
                                 log_line("the signer " + signer.thumbprint +
                                          " is no longer trusted in the machine's TrustedPublisher store")}}),
                          0),
              render_frames(r.frames));
    EXPECT_FALSE(signer.trusted_in("Root"));
    EXPECT_FALSE(signer.trusted_in("TrustedPublisher"));
    EXPECT_EQ(NO_RECORD, read_record(SAMPLE_INF));
}

// These five callbacks write to the one list passed as user, so it keeps the order of events
// across kinds. The "log " prefix is what the test later uses to tell lines of text from markers.
void on_log(void* user, const char* text) { ((lines*)user)->push_back("log " + std::string(text)); }
void on_request(void* user, int request, const char*) { ((lines*)user)->push_back("request " + std::to_string(request)); }
void on_busy_begin(void* user) { ((lines*)user)->push_back("busy begin"); }
void on_busy_end(void* user) { ((lines*)user)->push_back("busy end"); }
void on_result(void* user, int code) { ((lines*)user)->push_back("result " + std::to_string(code)); }

/* The C call starts the installer with the name and the mode word, and
 * hands its lines and result over as for an installation. */
TEST(Removal, TheCCallRemovesThroughTheInstaller)
{
    // line is one log text expected in the run, without the prefix that on_log adds. The first row
    // names the package by hardware id, yet the line gives the published name.
    const struct {
        const char* what;
        const char* name;
        unsigned long flags;
        int result;
        const char* result_name;
        std::string line;
    } rows[] = {
        {"a package of ours", SAMPLE_HWID, 0, 0, "RC_SUCCESS",
         "driver package tavrin_sample.inf removed from the driver store"},
        {"keeping the devices", SAMPLE_INF, TAVRIN_REMOVE_KEEP_DEVICES, 0, "RC_SUCCESS",
         "driver package tavrin_sample.inf removed from the driver store"},
        {"a name of no package", "oem999.inf", 0, -20, "RC_PACKAGE_NOT_FOUND",
         "No driver package matches oem999.inf (a published INF name, an original INF name or a hardware id): "
         "nothing was removed."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        clear_records();
        ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
        // The options below keep the pointer from c_str(), so this string must stay alive until
        // the call has returned.
        const std::string installer = narrow(c.exe);
        lines got;
        tavrin_callbacks_ex cb;
        // The init function gets the structure's size and comes before the fields are filled in,
        // as it sets the structure up.
        tavrin_callbacks_ex_init(&cb, sizeof cb);
        cb.user = &got;
        cb.on_log = on_log;
        cb.on_request = on_request;
        cb.on_busy_begin = on_busy_begin;
        cb.on_busy_end = on_busy_end;
        cb.on_result = on_result;
        tavrin_options o;
        tavrin_options_init(&o, sizeof o);
        o.installer = installer.c_str();
        o.elevation = TAVRIN_ELEVATE_NEVER;
        o.time_limit_ms = 30000;
        o.callbacks_ex = &cb;
        tavrin_outcome out;
        tavrin_outcome_init(&out, sizeof out);
        int ok;
        {
            // WINDIR is changed in this process, from which the installer inherits it. The block
            // ends right after the call, so the old value is back before the checks run, even if
            // one of them leaves the test.
            scoped_env windir(L"WINDIR", c.windir);
            ok = tavrin_remove_package(&o, row.name, row.flags, &out);
        }
        // A refused name still gives 1: the call reports that the installer ran to its end, and
        // the refusal itself shows in result_code.
        ASSERT_EQ(1, ok) << out.error;
        EXPECT_EQ(row.result, out.result_code);
        EXPECT_STREQ(row.result_name, out.result_name);
        // An exit code is unsigned, so a negative result wraps: -20 becomes 4294967276. The cast
        // through DWORD keeps it to 32 bits.
        EXPECT_EQ((unsigned long)(DWORD)row.result, out.exit_code);
        EXPECT_EQ(1u, std::count(got.begin(), got.end(), "log got parameter " + std::string(row.name)));
        EXPECT_EQ(1u, std::count(got.begin(), got.end(), "log " + row.line));
        lines markers;
        // Drops the log texts, which are checked by count above, and leaves requests, busy markers
        // and the result in the order they came.
        std::copy_if(got.begin(), got.end(), std::back_inserter(markers),
                     [](const std::string& l) { return l.compare(0, 4, "log ") != 0; });
        const lines busy = {"busy begin", "busy end"};
        // A removal leaves busy begin, busy end, result 0; a refusal leaves result -20 alone. A
        // request from the installer would appear as an extra entry and fail the comparison.
        EXPECT_EQ(join({row.result == 0 ? busy : lines{}, {"result " + std::to_string(row.result)}}), markers)
            << "no request";
        EXPECT_EQ(row.result == 0 ? NO_RECORD : (record_values{SAMPLE_INF, SAMPLE_HWID}), read_record(SAMPLE_INF));
    }
}

/* Names the installer could not take as one argument, and flags this
 * library does not know, are refused before anything starts. */
TEST(Removal, TheCCallRefusesWhatItCannotPass)
{
    // The name travels inside quotation marks, which explains two rows: a quotation mark in it
    // would end the argument early and let the rest pass as a mode word, and a backslash at its
    // end would escape the closing mark.
    const struct {
        const char* what;
        const char* name;
        unsigned long flags;
        const char* error;
    } rows[] = {
        {"no name", NULL, 0, "no name of a package to remove was given"},
        {"an empty name", "", 0, "no name of a package to remove was given"},
        {"a quotation mark", "oem1.inf\" --remove-keep-devices", 0, "the name of the package to remove holds a quotation mark"},
        {"a trailing backslash", "USB\\VID_1209&PID_0001\\", 0, "the name of the package to remove ends in a backslash"},
        {"a control character", "oem1.inf\n", 0, "the name of the package to remove holds a control character"},
        {"too long", nullptr, 0, "the name of the package to remove is longer than 511 bytes"},
        {"an unknown flag", "oem1.inf", 0x2, "flags unknown to this library were given"},
    };
    // One byte over the limit of 511 that the error states.
    const std::string long_name(512, 'n');
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        const std::string installer = narrow(c.exe);
        tavrin_options o;
        tavrin_options_init(&o, sizeof o);
        o.installer = installer.c_str();
        o.elevation = TAVRIN_ELEVATE_NEVER;
        tavrin_outcome out;
        tavrin_outcome_init(&out, sizeof out);
        // The "too long" row holds nullptr as its name, like the "no name" row, so it is picked
        // out by its title and given the long text here.
        const char* name = strcmp(row.what, "too long") == 0 ? long_name.c_str() : row.name;
        EXPECT_EQ(0, tavrin_remove_package(&o, name, row.flags, &out));
        EXPECT_EQ(TAVRIN_PROBLEM_BAD_OPTIONS, out.problem);
        EXPECT_STREQ(row.error, out.error);
        EXPECT_EQ(0ul, out.process_id) << "nothing started";
    }
}

// Gives the text as the command writes it, with CRLF after each line including the last. An empty
// list gives "", which is what the usage errors expect on stdout.
std::string crlf_lines(const lines& parts)
{
    std::string text;
    for (const std::string& p : parts)
        text += p + "\r\n";
    return text;
}

/* tavrin-install --remove: what people and scripts see. */
TEST(Removal, TheCommandRemovesAndRefuses)
{
    const std::string not_found_result = "tavrin-install: failed: RC_PACKAGE_NOT_FOUND (-20), no driver package of "
                                         "that name, original name or hardware id was found";
    const std::string usage = "usage: tavrin-install [options] [--] PATH\\TO\\DRIVER.inf\r\n"
                              "       tavrin-install --make-package DIR --vid VVVV --pid PPPP [--mi NN]\r\n"
                              "                      --device-name TEXT --vendor TEXT [options]\r\n"
                              "       tavrin-install --make-catalog [--sha1] [--signer self|pfx:FILE]\r\n"
                              "                      PATH\\TO\\DRIVER.inf\r\n"
                              "Try 'tavrin-install --help' for more.\r\n";
    // Three exit codes appear: 0 for a removal, 120 when no package matches, and 2 for a command
    // line that is refused. In the last case stdout is empty and the usage text follows the error
    // on stderr.
    const struct {
        const char* what;
        std::wstring args;
        DWORD exit_code;
        lines out;
        std::string err;
        bool record_stays;
    } rows[] = {
        {"by the published name", L"--remove tavrin_sample.inf", 0,
         {"Removing: tavrin_sample.inf (and its driver from its devices)",
          "Removed the driver package tavrin_sample.inf from the driver store."},
         "", false},
        {"by the hardware id, devices keeping it", L"--keep-devices --remove USB\\VID_1209&PID_0001", 0,
         {"Removing: USB\\VID_1209&PID_0001 (its devices keep the driver)",
          "Removed the driver package tavrin_sample.inf from the driver store."},
         "", false},
        {"a name of no package", L"--remove oem999.inf", 120, {"Removing: oem999.inf (and its driver from its devices)"},
         "  No driver package matches oem999.inf (a published INF name, an original INF name or a hardware id): "
         "nothing was removed.\r\n" + not_found_result + "\r\n",
         true},
        {"with an INF", L"--remove oem1.inf tavrin_sample.inf", 2, {},
         "tavrin-install: --remove takes no INF: tavrin_sample.inf\r\n" + usage, true},
        {"with a hardware id", L"--remove oem1.inf --hardware-id USB\\VID_1209&PID_0001", 2, {},
         "tavrin-install: --hardware-id cannot be used with --remove\r\n" + usage, true},
        {"with --check", L"--check --remove oem1.inf", 2, {},
         "tavrin-install: --check cannot be used with --remove\r\n" + usage, true},
        /* a second task is refused, not left undone beside the removal */
        {"with --make-catalog", L"--remove tavrin_sample.inf --make-catalog", 2, {},
         "tavrin-install: --make-catalog and --remove cannot be used together\r\n" + usage, true},
        {"keeping devices without removing", L"--keep-devices tavrin_sample.inf", 2, {},
         "tavrin-install: --keep-devices goes with --remove only\r\n" + usage, true},
        {"an empty name", L"--remove \"\"", 2, {}, "tavrin-install: --remove needs the name of a package\r\n" + usage,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        clear_records();
        ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
        // The command runs in the package's folder, where a file tavrin_sample.inf exists. The
        // name after --remove is still taken as the name of a package, not as a path to that file.
        program_run run = run_program(place_command(c), row.args, c.package, case_env(c));
        EXPECT_EQ(row.exit_code, run.exit_code);
        EXPECT_EQ(crlf_lines(row.out), run.out);
        EXPECT_EQ(row.err, run.err);
        // The record shows whether a refused command line stopped before the installer did
        // anything, also in the row where --remove names our own package beside a second task.
        EXPECT_EQ(row.record_stays ? (record_values{SAMPLE_INF, SAMPLE_HWID}) : NO_RECORD, read_record(SAMPLE_INF));
    }
}

TEST(Removal, TheCommandsJsonSummaryNamesWhatWasRemoved)
{
    e2e_case c = prepare_case({NEWDEV});
    clear_records();
    ASSERT_NO_FATAL_FAILURE(stage_sample(c, SAMPLE_HWID));
    // With --quiet the summary is expected as the first line of stdout, with no progress lines
    // before it.
    program_run run = run_program(place_command(c), L"--json --quiet --remove tavrin_sample.inf", c.package,
                                  case_env(c));
    EXPECT_EQ(0u, run.exit_code);
    std::map<std::string, std::string> summary;
    // Takes the text up to the first line feed. If there is none, find() gives npos and the whole
    // output is parsed. The full output is printed on failure.
    ASSERT_TRUE(parse_json_object(run.out.substr(0, run.out.find('\n')), &summary)) << run.out;
    // Looking up a name that is not in the map yields "", so a missing field fails as a mismatch
    // here. Numbers are compared as text, since the parser keeps them as written.
    EXPECT_EQ("summary", summary["type"]);
    EXPECT_EQ("removed", summary["outcome"]);
    EXPECT_EQ("tavrin_sample.inf", summary["removed"]);
    EXPECT_EQ("0", summary["code"]);
    EXPECT_EQ("removed the driver package tavrin_sample.inf from the driver store", summary["message"]);
    EXPECT_EQ("0", summary["exit_code"]);
    EXPECT_EQ(NO_RECORD, read_record(SAMPLE_INF));
}

} // namespace
