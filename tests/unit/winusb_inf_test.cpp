/*
 * The WinUSB INF writer: a row per field for what it refuses, and INFs it
 * writes read back by the package check's INF reader (SetupAPI and the
 * text) as the fields it was given: ASCII and UTF-16LE, and texts made to
 * look like INF syntax (quotes, percent signs, comments, sections,
 * directives), which must stay text in [Strings] and add nothing.
 */
#include "package/build/winusb_inf.h"
#include "package/check/inf_file.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <stdio.h>

using namespace tavrin;

namespace {

// The valid starting point that the tests change one field at a time. It leaves mi, interface_guid
// and driver_version at the struct's own defaults, so those defaults must pass check_winusb_device
// too: a fault here would add a second fault to the refusal rows and break the count of one they
// assert.
winusb_device sample_device()
{
    winusb_device d;
    d.vid = "1209";
    d.pid = "0001";
    d.device_name = "Tavrin Sample Device";
    d.vendor = "Tavrin Test Vendor";
    return d;
}

// Passed to winusb_inf_text as the interface GUID. ReadsBackAsTheFieldsGiven spells the same value
// again as a wide literal, so the two must change together.
const char* const GUID_TEXT = "{3E6B1C2A-9F40-4D8E-A1B2-C3D4E5F60718}";

// One row of a table: a label for the failure trace, an edit to apply to sample_device(), and the
// fault expected from it. TakesWhatWindowsTakes reuses the struct for accepted values, where field
// and message_part stay empty and are not read.
struct refusal_case {
    const char* what;
    // A plain function pointer, so the rows can use lambdas as long as they capture nothing.
    void (*change)(winusb_device*);
    const char* field;
    // Matched as a substring, so a row may pin just the telling part of the message or, as with
    // "12G9", also the quoted bad value.
    const char* message_part;
};

// Applies one bad edit per row to a fresh valid device and expects exactly one fault, which names
// the edited field and not a neighbour.
TEST(WinusbInf, RefusesEachBadFieldByName)
{
    // Some rows depend on how they are spelled. "A\n[Strings]" is reported at character 2 because
    // positions count from 1. "\xC2\x85" "B" is split because B is a hex digit and would be read
    // into the escape. "\xC0\x8A" is an overlong form of a line feed, so it must fail as UTF-8.
    // The NUL row gives its length, 3, since a plain literal would end at the NUL. "1.0.0.000001"
    // is refused for its digits although its value, 1, is in range.
    const refusal_case cases[] = {
        {"vid of 3 digits", [](winusb_device* d) { d->vid = "120"; }, "vid", "4 hexadecimal digits"},
        {"vid of 5 digits", [](winusb_device* d) { d->vid = "12090"; }, "vid", "4 hexadecimal digits"},
        {"vid not hex", [](winusb_device* d) { d->vid = "12G9"; }, "vid", "4 hexadecimal digits, as in 1209, not \"12G9\""},
        {"vid empty", [](winusb_device* d) { d->vid = ""; }, "vid", "4 hexadecimal digits"},
        {"vid with 0x", [](winusb_device* d) { d->vid = "0x12"; }, "vid", "4 hexadecimal digits"},
        {"pid of 3 digits", [](winusb_device* d) { d->pid = "001"; }, "pid", "4 hexadecimal digits"},
        {"pid with a blank", [](winusb_device* d) { d->pid = "00 1"; }, "pid", "4 hexadecimal digits"},
        {"pid with &MI_", [](winusb_device* d) { d->pid = "0001&MI_00"; }, "pid", "4 hexadecimal digits"},
        {"mi of 1 digit", [](winusb_device* d) { d->mi = "0"; }, "mi", "2 hexadecimal digits"},
        {"mi of 3 digits", [](winusb_device* d) { d->mi = "000"; }, "mi", "2 hexadecimal digits"},
        {"mi not hex", [](winusb_device* d) { d->mi = "0x"; }, "mi", "2 hexadecimal digits"},
        {"device name empty", [](winusb_device* d) { d->device_name = ""; }, "device-name", "is empty"},
        {"device name blank", [](winusb_device* d) { d->device_name = "   "; }, "device-name", "is empty"},
        {"device name with LF", [](winusb_device* d) { d->device_name = "A\n[Strings]"; }, "device-name",
         "a line end at character 2"},
        {"device name with CR", [](winusb_device* d) { d->device_name = "A\rB"; }, "device-name", "a line end"},
        {"device name with a tab", [](winusb_device* d) { d->device_name = "A\tB"; }, "device-name",
         "a control character"},
        {"device name with NEL", [](winusb_device* d) { d->device_name = "A\xC2\x85" "B"; }, "device-name",
         "a line end"},
        {"device name with U+2028", [](winusb_device* d) { d->device_name = "A\xE2\x80\xA8"; }, "device-name",
         "a line end"},
        {"device name with DEL", [](winusb_device* d) { d->device_name = "A\x7F"; }, "device-name",
         "a control character"},
        {"device name with Ctrl-Z", [](winusb_device* d) { d->device_name = "A\x1A"; }, "device-name",
         "a control character"},
        {"device name not UTF-8", [](winusb_device* d) { d->device_name = "A\xFF"; }, "device-name",
         "not valid UTF-8"},
        {"device name overlong UTF-8", [](winusb_device* d) { d->device_name = "\xC0\x8A"; }, "device-name",
         "not valid UTF-8"},
        {"device name of 256 characters", [](winusb_device* d) { d->device_name = std::string(256, 'x'); },
         "device-name", "256 UTF-16 characters long: Windows keeps at most 255"},
        {"device name of 128 characters outside the BMP",
         [](winusb_device* d) {
             // The sample name must go first: its 20 characters would otherwise be counted along
             // with the 256 expected in the message.
             d->device_name.clear();
             // Each of these characters takes four bytes in UTF-8 and a surrogate pair in UTF-16,
             // so 128 of them make 256 units. The row shows that the limit is counted in UTF-16
             // units, not in characters or bytes.
             for (int i = 0; i < 128; i++)
                 d->device_name += "\xF0\x9F\x94\x8C";
         },
         "device-name", "256 UTF-16 characters long"},
        {"vendor empty", [](winusb_device* d) { d->vendor = ""; }, "vendor", "is empty"},
        {"vendor with CR LF", [](winusb_device* d) { d->vendor = "V\r\nSignature=x"; }, "vendor", "a line end"},
        {"vendor with NUL", [](winusb_device* d) { d->vendor = std::string("V\0W", 3); }, "vendor",
         "a control character"},
        {"vendor of 256 characters", [](winusb_device* d) { d->vendor = std::string(256, 'v'); }, "vendor",
         "at most 255"},
        {"GUID without braces", [](winusb_device* d) { d->interface_guid = "3E6B1C2A-9F40-4D8E-A1B2-C3D4E5F60718"; },
         "interface-guid", "{8-4-4-4-12}"},
        {"GUID with a wrong group", [](winusb_device* d) { d->interface_guid = "{3E6B1C2A-9F40-4D8E-A1B2C-3D4E5F60718}"; },
         "interface-guid", "{8-4-4-4-12}"},
        {"GUID not hex", [](winusb_device* d) { d->interface_guid = "{3E6B1C2A-9F40-4D8E-A1B2-C3D4E5F6071G}"; },
         "interface-guid", "{8-4-4-4-12}"},
        {"GUID with a quote", [](winusb_device* d) { d->interface_guid = "{3E6B1C2A-9F40-4D8E-A1B2-C3D4E5F6071\"}"; },
         "interface-guid", "{8-4-4-4-12}"},
        {"version of three numbers", [](winusb_device* d) { d->driver_version = "1.0.0"; }, "driver-version",
         "A.B.C.D, each 0 to 65535"},
        {"version past 65535", [](winusb_device* d) { d->driver_version = "1.0.0.65536"; }, "driver-version",
         "each 0 to 65535"},
        {"version of six digits", [](winusb_device* d) { d->driver_version = "1.0.0.000001"; }, "driver-version",
         "each 0 to 65535"},
        {"version with a sign", [](winusb_device* d) { d->driver_version = "1.0.0.+1"; }, "driver-version",
         "A.B.C.D"},
        {"version with a fifth number", [](winusb_device* d) { d->driver_version = "1.0.0.0.0"; }, "driver-version",
         "A.B.C.D"},
        {"version empty number", [](winusb_device* d) { d->driver_version = "1..0.0"; }, "driver-version",
         "A.B.C.D"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        winusb_device d = sample_device();
        c.change(&d);
        const std::vector<device_field_fault> faults = check_winusb_device(d);
        // Fatal, because the lines below index faults[0]. A failure here ends the whole test, so
        // later rows do not run.
        ASSERT_EQ(1u, faults.size());
        EXPECT_EQ(c.field, faults[0].field);
        EXPECT_NE(std::string::npos, faults[0].message.find(c.message_part)) << faults[0].message;
        // The message must stay printable ASCII, 0x20 to 0x7E, even for the rows whose field holds
        // a CR, a NUL or a stray 0xFF, so such bytes can't be copied into it as they are.
        for (char ch : faults[0].message)
            EXPECT_TRUE((unsigned char)ch >= 0x20 && (unsigned char)ch < 0x7F) << faults[0].message;
    }
}

TEST(WinusbInf, TakesWhatWindowsTakes)
{
    const refusal_case cases[] = {
        {"lower-case hex", [](winusb_device* d) { d->vid = "abcd"; d->pid = "ef01"; }, "", ""},
        {"an interface", [](winusb_device* d) { d->mi = "0a"; }, "", ""},
        {"a GUID in lower case", [](winusb_device* d) { d->interface_guid = "{3e6b1c2a-9f40-4d8e-a1b2-c3d4e5f60718}"; },
         "", ""},
        {"the largest version", [](winusb_device* d) { d->driver_version = "65535.65535.65535.65535"; }, "", ""},
        {"a version with leading zeros", [](winusb_device* d) { d->driver_version = "01.00.00.007"; }, "", ""},
        {"texts of 255 characters", [](winusb_device* d) { d->device_name = std::string(255, 'x'); d->vendor = d->device_name; },
         "", ""},
        {"texts in Cyrillic and beyond the BMP", [](winusb_device* d) { d->device_name = "\xD0\x94\xD0\xB0 \xF0\x9F\x94\x8C"; },
         "", ""},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        winusb_device d = sample_device();
        c.change(&d);
        // The streamed message is evaluated only when the expectation fails, so [0] is not reached
        // on an empty list.
        EXPECT_TRUE(check_winusb_device(d).empty()) << check_winusb_device(d)[0].message;
    }
}

// Pins the normal forms built from the same fields: hex digits are lower case in the file stem and
// upper case in the hardware ID, whatever case was given, and version numbers lose their leading
// zeros.
TEST(WinusbInf, NamesFilesByDeviceFunctionAndVersion)
{
    winusb_device d = sample_device();
    d.vid = "ABcd";
    EXPECT_EQ("winusb_abcd_0001_1_0_0_0", winusb_file_stem(d));
    EXPECT_EQ("USB\\VID_ABCD&PID_0001", winusb_hardware_id(d));
    d.mi = "0a";
    d.driver_version = "2.01.0.10";
    EXPECT_EQ("winusb_abcd_0001_mi0a_2_1_0_10", winusb_file_stem(d));
    EXPECT_EQ("USB\\VID_ABCD&PID_0001&MI_0A", winusb_hardware_id(d));
    EXPECT_EQ("2.1.0.10", winusb_driver_version(d));
}

// Gives each test a directory of its own under the temp path, where write_and_open puts the INF so
// that the reader opens a real file by path.
class WinusbInfFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // GetTempPathW ends its result with a backslash, so the name is appended directly. The
        // process id and the test name keep test programs running at the same time, and tests
        // within one, out of each other's directories.
        dir_ = std::wstring(temp) + L"tavrin-winusb-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               wide(info->name());
        CreateDirectoryW(dir_.c_str(), NULL);
    }
    void TearDown() override
    {
        DeleteFileW(path_.c_str());
        RemoveDirectoryW(dir_.c_str());
    }

    /* Writes the INF of d and opens it with the check's reader. */
    void write_and_open(const winusb_device& d, inf_file* inf, std::string* bytes)
    {
        *bytes = winusb_inf_text(d, GUID_TEXT, {2027, 1, 2});
        path_ = dir_ + L"\\" + wide(winusb_file_stem(d)) + L".inf";
        // Binary mode keeps the bytes as winusb_inf_text made them; text mode would turn each LF
        // of a CR LF into another CR LF and would damage UTF-16 text.
        FILE* f = _wfopen(path_.c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        fwrite(bytes->data(), 1, bytes->size(), f);
        // Closing flushes the buffered text, which must be on disk before the reader opens the
        // file.
        fclose(f);
        DWORD error = 0;
        UINT line = 0;
        // A fatal assertion in a helper returns from the helper alone, so callers need
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(inf->open(path_, &error, &line)) << "error " << error << " line " << line;
    }

    // dir_ is set by SetUp, and path_ by each write_and_open call, so path_ names the INF written
    // last.
    std::wstring dir_, path_;
};

/* What the reader finds in a line of section: its key (field 0) and
 * field n, strings filled in. */
std::wstring field_of(const inf_file& inf, const wchar_t* section, DWORD n)
{
    INFCONTEXT ctx;
    // A NULL key finds the section's first line whatever its key. The marker returned when there
    // is none keeps a missing section apart from a field that is present but empty, which matters
    // where "" is the expected value.
    if (!SetupFindFirstLineW(inf.handle(), section, NULL, &ctx))
        return L"<no line>";
    return inf_field(&ctx, n);
}

// Sends each pair of texts through the writer and back through the reader, then checks that
// nothing else appeared in the INF. The second half matters as much as the first: a text that
// broke out of its string could still read back correctly and yet add a section or a line.
TEST_F(WinusbInfFile, ReadsBackAsTheFieldsGiven)
{
    struct text_case {
        const char* what;
        std::string device_name, vendor, mi;
        // Whether the file should start with the UTF-16LE byte order mark. In the rows below it is
        // true just where a text holds non-ASCII characters.
        bool utf16;
    };
    // The last row puts the length limit and the escaping together: 254 quotes and a percent sign
    // are 255 characters, the most the check accepts, but a quote inside a quoted INF string is
    // written as two, so the text in the file is far longer than the one that must come back.
    const text_case cases[] = {
        {"plain ASCII", "Tavrin Sample Device", "Tavrin Test Vendor", "", false},
        {"an interface of a composite device", "Tavrin Sample Function", "Tavrin", "02", false},
        {"quotes", "The \"Quoted\" Device \"", "\"Vendor\"", "", false},
        {"percent signs", "100% %DeviceName% %% %", "%ProviderName%", "", false},
        {"a comment and sections", "; comment [Strings] [Version]", "A [Device_Install] B ;", "", false},
        {"directives", "X\" , AddReg = Evil\" ; \"", "\"\r", "", false},
        {"equals and commas", "Name = Value, USB\\VID_0000&PID_0000", "= , =", "", false},
        {"backslash at the end", "Device \\", "Vendor\\\\", "", false},
        {"a line continuation", "A \\ ", "\\", "", false},
        {"Cyrillic", "\xD0\xA3\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD1\x81\xD1\x82\xD0\xB2\xD0\xBE",
         "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB8\xD0\xB7\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C", "",
         true},
        {"beyond the BMP with quotes", "Plug \xF0\x9F\x94\x8C \"x\" %y%", "V\xC3\xA9ndor ;", "", true},
        {"longest texts", std::string(255, 'd'), std::string(254, '"') + "%", "", false},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.what);
        winusb_device d = sample_device();
        d.device_name = c.device_name;
        d.vendor = c.vendor;
        d.mi = c.mi;
        // A refusal in a row other than "directives" fails the expectation below, so a new row
        // can't be refused unnoticed.
        if (!check_winusb_device(d).empty()) {
            /* "directives" holds a CR on purpose: refused, never written. */
            EXPECT_STREQ("directives", c.what);
            // Keeps the quote and drops the CR, so the row still tests its hostile device name.
            // The comparisons below therefore use d.vendor, not c.vendor.
            d.vendor = "\"";
        }
        inf_file inf;
        std::string bytes;
        // Stops the test if the file could not be written or opened; the checks below would
        // otherwise query a reader with no INF in it.
        ASSERT_NO_FATAL_FAILURE(write_and_open(d, &inf, &bytes));
        EXPECT_EQ(c.utf16, bytes.compare(0, 2, "\xFF\xFE") == 0);
        // For the row with mi "02" this is USB\VID_1209&PID_0001&MI_02, and for the others it ends
        // after the PID.
        const std::wstring id = wide(winusb_hardware_id(d));

        EXPECT_EQ(wide(d.vendor), inf.value(L"Version", L"Provider"));
        EXPECT_EQ(L"{88BAE032-5A81-49f0-BC3D-A4FF138216D6}", inf.value(L"Version", L"ClassGuid"));
        EXPECT_EQ(L"USBDevice", inf.value(L"Version", L"Class"));
        // The date {2027, 1, 2} is written month first with zeros filled in. The value compared is
        // the date alone, although the line goes on with a comma and the driver version.
        EXPECT_EQ(L"01/02/2027", inf.value(L"Version", L"DriverVer"));
        EXPECT_EQ(wide(winusb_file_stem(d) + ".cat"), inf.value(L"Version", L"CatalogFile"));
        EXPECT_EQ(L"1", inf.value(L"Version", L"PnpLockdown"));
        // Field 0 is the line's key. The vendor is expected there with its string filled in, so
        // this checks a second use of the same text besides Provider.
        EXPECT_EQ(wide(d.vendor), field_of(inf, L"Manufacturer", 0));
        // Both architectures must offer the same device: the name as key, then the install
        // section, then the hardware ID. The empty field 3 shows that nothing follows the ID, such
        // as a piece of a text with commas in it.
        for (const wchar_t* models : {L"Device.NTamd64", L"Device.NTarm64"}) {
            SCOPED_TRACE(utf8(models));
            EXPECT_EQ(wide(d.device_name), field_of(inf, models, 0));
            EXPECT_EQ(L"Device_Install", field_of(inf, models, 1));
            EXPECT_EQ(id, field_of(inf, models, 2));
            EXPECT_EQ(L"", field_of(inf, models, 3));
        }
        // Fields 3, 4 and 5 of the registry line are the value name, its flags and its data, so
        // the GUID must arrive in the data field exactly as passed in.
        EXPECT_EQ(std::wstring(L"{3E6B1C2A-9F40-4D8E-A1B2-C3D4E5F60718}"), field_of(inf, L"Device_Interface", 5));
        EXPECT_EQ(L"DeviceInterfaceGUIDs", field_of(inf, L"Device_Interface", 3));
        EXPECT_EQ(L"0x10000", field_of(inf, L"Device_Interface", 4));

        /* The text has the INF's sections and lines and no others. */
        const std::vector<std::wstring> sections = {L"Version",         L"Manufacturer",
                                                    L"Device.NTamd64",  L"Device.NTarm64",
                                                    L"Device_Install",  L"Device_Install.Services",
                                                    L"Device_Install.HW", L"Device_Interface",
                                                    L"Strings"};
        // Comparing vectors checks the order of the sections as well as their names, so an added,
        // lost or moved section fails.
        EXPECT_EQ(sections, inf.sections());
        // The six counts below add up to 3 + 7 + 1 + 1 + 2 + 1 = 15, which leaves 4 lines for
        // Device.NTarm64, Device_Install.Services and Device_Install.HW. Adding a line to the
        // writer's INF means changing this total and the count of its section, if listed.
        EXPECT_EQ(19u, inf.lines().size());
        EXPECT_EQ(3, SetupGetLineCountW(inf.handle(), L"Strings"));
        EXPECT_EQ(7, SetupGetLineCountW(inf.handle(), L"Version"));
        EXPECT_EQ(1, SetupGetLineCountW(inf.handle(), L"Manufacturer"));
        EXPECT_EQ(1, SetupGetLineCountW(inf.handle(), L"Device.NTamd64"));
        EXPECT_EQ(2, SetupGetLineCountW(inf.handle(), L"Device_Install"));
        EXPECT_EQ(1, SetupGetLineCountW(inf.handle(), L"Device_Interface"));
    }
}

// Looks at the generated text itself, without a file or the reader, so it also pins the column
// spacing and the CR LF line ends. Searching for narrow strings works because the sample device's
// texts are ASCII and the INF is then not UTF-16.
TEST_F(WinusbInfFile, WritesTheVersionAndDateGiven)
{
    winusb_device d = sample_device();
    d.driver_version = "3.02.65535.0";
    inf_file inf;
    std::string bytes = winusb_inf_text(d, GUID_TEXT, {2031, 12, 9});
    // The version "3.02.65535.0" loses its leading zero here and in the catalog name below, where
    // underscores replace the dots.
    EXPECT_NE(std::string::npos, bytes.find("DriverVer   = 12/09/2031,3.2.65535.0\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("CatalogFile = winusb_1209_0001_3_2_65535_0.cat\r\n"));
    // The INF must bring neither a class installer section nor co-installers.
    EXPECT_EQ(std::string::npos, bytes.find("ClassInstall32"));
    EXPECT_EQ(std::string::npos, bytes.find("CoInstallers"));
}

} // namespace
