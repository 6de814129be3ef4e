/*
 * The package check on real-shaped INFs: the sample package's INF and
 * variations of it (ANSI and UTF-16LE with BOM), and INFs shaped as the
 * Windows driver samples and vendors' packages ship them (a KMDF USB
 * driver with its .sys, a file-system minifilter's primitive INF, a CDC
 * serial INF over the system's usbser.sys). One row per rule at least:
 * each finding's severity, rule id and text; where it is in the INF; as
 * a library call, as the check before a run (an error stops it before
 * anything starts, unless the check is off; warnings reach the caller),
 * and as `tavrin-install --check`, in people's lines and in JSON.
 */
#include "catalog_rows.h"
#include "e2e_support.h"
#include "installation.h"
#include "package/check/package_check.h"
#include "test_catalog.h"

#include <tavrin/parent.h>

#include <gtest/gtest.h>

#include <set>

using namespace tavrin;

namespace {

// The id on the sample INF's one models line for amd64. Rows that pass it expect no
// hardware-id-unlisted finding while that line is intact; the "another hardware id" row differs
// only in its last digit and does get the warning.
const char* const HWID = "USB\\VID_1209&PID_0001";

// Reads the sample from beside the test binaries, so that file's exact text is an input to these
// tests. The strings that rows search for and the line numbers that they expect (5 for [Version],
// 10 for CatalogFile, 15 for the [Manufacturer] entry) depend on its layout, and editing the
// sample means updating them.
std::string sample_inf()
{
    return read_text_file(bin_dir() + L"samples\\tavrin-sample\\tavrin_sample.inf");
}

// Changes the first match alone, so from must be long enough to hit the intended place. A text
// that is not found fails the running test but does not end it: the input then comes back
// unchanged, and the row goes on with it.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    // With npos, replace would throw std::out_of_range and end the test there, where now the
    // failed expectation names the string that was not found.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

/* The text without its line that starts with key. */
std::string without_line(const std::string& text, const std::string& key)
{
    // The newline before key ties the match to the start of a line, so the first line of the text
    // cannot be matched. Key is only a prefix: the caller that drops the Class line passes "Class
    // " with its space, because "Class" alone would match ClassGuid too.
    size_t at = text.find("\n" + key);
    EXPECT_NE(std::string::npos, at) << key;
    if (at == std::string::npos)
        return text;
    // Keeps the newline that ends the line before and drops everything through the newline that
    // ends the matched line. For "A\nB\nC\n" and key "B", at is 1: the first part is "A\n", the
    // next newline is at 3, the rest is "C\n", and the result is "A\nC\n". Later lines move up by
    // one, which matters to a row that expects a line number.
    return text.substr(0, at + 1) + text.substr(text.find('\n', at + 1) + 1);
}

/* The text as UTF-16LE with its byte order mark. */
std::string utf16le(const std::string& text)
{
    // Widening first gives UTF-16 units, since wchar_t has 16 bits on Windows. The loop then needs
    // just two bytes for each unit, and a surrogate pair would come out as its two units in order.
    std::wstring w = widen(text);
    // These two bytes in this order mark little-endian UTF-16. They must come first in the file,
    // because a reader tells the encoding from them before it reads any text.
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : w) {
        // Low byte first: "[" is 0x005B and becomes 5B 00. The zero bytes are why the result
        // travels as a std::string with its own length; as a C string it would end after the first
        // character.
        bytes.push_back((char)(c & 0xFF));
        bytes.push_back((char)(c >> 8));
    }
    return bytes;
}

/* A KMDF USB driver's INF as the Windows driver samples ship it once
 * stamped for amd64 (usbsamp): a class of its own, one .sys on disk 1. */
const char* const USBSAMP_INF = R"([Version]
Signature="$WINDOWS NT$"
Class=Sample
ClassGuid={78A1C341-4539-11d3-B88D-00C04FAD5171}
Provider=%ProviderName%
DriverVer=12/21/2026,10.0.26100.1
CatalogFile=KmdfSamples.cat
PnpLockdown = 1

[DestinationDirs]
DefaultDestDir = 13

[SourceDisksNames]
1=%Disk_Description%,,,

[SourceDisksFiles]
usbsamp.sys = 1

[ClassInstall32]
Addreg=SampleClassReg

[SampleClassReg]
HKR,,,0,%ClassName%
HKR,,Icon,,-5

[Manufacturer]
%MfgName%=IntelOSR,NTamd64.10.0...16299

[IntelOSR.NTamd64.10.0...16299]
%USB\VID_0547&PID_1002.DeviceDesc%=usbsamp.Dev, USB\VID_0547&PID_1002   ; OSR USB-FX
%USB\VID_045E&PID_930A.DeviceDesc%=usbsamp.Dev, USB\VID_045E&PID_930A   ; Intel 82930

[usbsamp.Dev.NT]
CopyFiles=usbsamp.Files.Ext

[usbsamp.Dev.NT.Services]
Addservice = usbsamp, 0x00000002, usbsamp.AddService

[usbsamp.AddService]
DisplayName    = %usbsamp.SvcDesc%
ServiceType    = 1                  ; SERVICE_KERNEL_DRIVER
StartType      = 3                  ; SERVICE_DEMAND_START
ErrorControl   = 1                  ; SERVICE_ERROR_NORMAL
ServiceBinary  = %13%\usbsamp.sys

[usbsamp.Files.Ext]
usbsamp.sys

[usbsamp.Dev.NT.Wdf]
KmdfService = usbsamp, usbsamp_wdfsect

[usbsamp_wdfsect]
KmdfLibraryVersion = 1.15

[Strings]
ProviderName    = "Tavrin Tests"
MfgName         = "Intel/OSR"
Disk_Description= "usbsamp Installation Disk"
usbsamp.SvcDesc = "WDF Sample Driver for Intel 82930 USB Test Board"
ClassName       = "Sample Device"
USB\VID_0547&PID_1002.DeviceDesc="WDF Sample for OSR USB-FX2 Learning Kit"
USB\VID_045E&PID_930A.DeviceDesc="WDF Sample for Intel 82930 USB Test Board"
)";

/* A file-system minifilter's primitive INF as the Windows driver samples
 * ship it (nullfilter): DefaultInstall for amd64, no [Manufacturer]. */
const char* const NULLFILTER_INF = R"([Version]
Signature   = "$Windows NT$"
Class       = "ActivityMonitor"
ClassGuid   = {b86dff51-a31e-4bac-b3cf-e8cfe75c9fc2}
Provider    = %ManufacturerName%
DriverVer   = 12/21/2026,10.0.26100.1
CatalogFile = nullfilter.cat
PnpLockdown = 1

[DestinationDirs]
NullFilter.DriverFiles  = 12

[DefaultInstall.NTamd64]
OptionDesc          = %ServiceDescription%
CopyFiles           = NullFilter.DriverFiles

[DefaultInstall.NTamd64.Services]
AddService          = %ServiceName%,,NullFilter.Service

[NullFilter.Service]
DisplayName      = %ServiceName%
Description      = %ServiceDescription%
ServiceBinary    = %12%\%DriverName%.sys
Dependencies     = "FltMgr"
ServiceType      = 2                            ;SERVICE_FILE_SYSTEM_DRIVER
StartType        = 3                            ;SERVICE_DEMAND_START
ErrorControl     = 1                            ;SERVICE_ERROR_NORMAL
LoadOrderGroup   = "FSFilter Activity Monitor"
AddReg           = NullFilter.AddRegistry

[NullFilter.AddRegistry]
HKR,"Parameters","SupportedFeatures",0x00010001,0x3
HKR,"Parameters\Instances","DefaultInstance",0x00000000,%DefaultInstance%
HKR,"Parameters\Instances\"%Instance1.Name%,"Altitude",0x00000000,%Instance1.Altitude%
HKR,"Parameters\Instances\"%Instance1.Name%,"Flags",0x00010001,%Instance1.Flags%

[NullFilter.DriverFiles]
%DriverName%.sys

[SourceDisksFiles]
nullfilter.sys = 1,,

[SourceDisksNames]
1 = %DiskId1%,,,

[Strings]
ManufacturerName        = "Tavrin Tests"
ServiceDescription      = "NullFilter Mini-Filter Driver"
ServiceName             = "NullFilter"
DriverName              = "nullfilter"
DiskId1                 = "NullFilter Device Installation Disk"
DefaultInstance         = "Null Instance"
Instance1.Name          = "Null Instance"
Instance1.Altitude      = "370020"
Instance1.Flags         = 0x1
)";

/* A CDC serial INF as board vendors ship it: the system's usbser.sys,
 * its file list from the included mdmcpq.inf. */
const char* const USBSER_INF = R"([Version]
Class=Ports
ClassGuid={4D36E978-E325-11CE-BFC1-08002BE10318}
Signature="$Windows NT$"
Provider=%ManufacturerName%
CatalogFile=boards.cat
DriverVer=04/27/2017,1.2.0.0
PnpLockdown=1

[Manufacturer]
%ManufacturerName%=DeviceList, NTamd64, NTia64

[DestinationDirs]
FakeModemCopyFileSection=12
DefaultDestDir=12

[DeviceList.NTamd64]
%board.name%=DriverInstall, USB\VID_1B4F&PID_8D21&MI_00

[DeviceList.NTia64]
%board.name%=DriverInstall, USB\VID_1B4F&PID_8D21&MI_00

[DriverInstall]
include=mdmcpq.inf,usb.inf
CopyFiles=FakeModemCopyFileSection
AddReg=DriverAddReg

[DriverAddReg]
HKR,,DevLoader,,*ntkern
HKR,,NTMPDriver,,usbser.sys

[DriverInstall.Services]
include=mdmcpq.inf
AddService=usbser, 0x00000002, DriverService

[DriverService]
DisplayName=%ServiceName%
ServiceType=1
StartType=3
ErrorControl=1
ServiceBinary=%12%\usbser.sys

[Strings]
ManufacturerName="Tavrin Tests"
board.name="Tavrin Board"
ServiceName="USB RS-232 Emulation Driver"
)";

/* The same CDC device the older way: its own file list of usbser.sys,
 * found through the system's layout. */
std::string usbser_layout_inf()
{
    // PnpLockdown is the last line of [Version] in this INF, so text put right after it still
    // belongs to [Version], where LayoutFile is read. The INF has no [SourceDisksFiles], which
    // leaves LayoutFile as the one place to find usbser.sys and gives the file-from-layout
    // warning.
    std::string inf = replaced(USBSER_INF, "PnpLockdown=1\n", "PnpLockdown=1\nLayoutFile=layout.inf\n");
    // The search text includes "CopyFiles=" because the bare section name also stands in
    // [DestinationDirs], further up, and the first match would be that one. The new list has no
    // entry of its own there, so it falls under DefaultDestDir.
    inf = replaced(inf, "CopyFiles=FakeModemCopyFileSection", "CopyFiles=DriverCopyFiles");
    // The list goes after [Strings] as a section of its own, which is fine because the order of
    // sections in an INF carries no meaning. At the end of the text it also leaves the line
    // numbers before it as they were.
    return inf + "\n[DriverCopyFiles]\nusbser.sys,,,0x20\n";
}

// One package and what the check must say about it. write_package puts inf and files on disk,
// options_for turns hardware_id and target into the check's options, and expected turns findings
// into the strings to compare. Other tests build a row in place with an empty findings list just
// to reuse write_package, and do not look at that list.
struct check_case {
    const char* what;
    std::string inf;                /* the INF's bytes, written as pkg.inf */
    std::vector<std::string> files; /* files beside it (relative paths) */
    const char* hardware_id;
    const char* target; /* the Windows version the package must serve; "" for none */
    // The complete list in the order in which the check reports it: an extra, absent or reordered
    // finding fails the row. An empty list demands silence, apart from catalog-signer, which
    // render leaves out.
    std::vector<std::string> findings; /* "severity rule: text"; "%s" stands for the package folder */
};

// The catalog is enough for the sample: rows that write nothing else beside the INF expect no
// file-absent finding.
const std::vector<std::string> SAMPLE_FILES = {"tavrin_sample.cat"};
// usbsamp copies a .sys from disk 1, so the package needs that file as well as its catalog. Rows
// about an absent or moved .sys give their own list.
const std::vector<std::string> USBSAMP_FILES = {"KmdfSamples.cat", "usbsamp.sys"};

/* The rows the first version of the check had: also run before a start. */
std::vector<check_case> first_cases()
{
    // Order and content both matter to other tests. CommandChecksAndStartsNothing picks rows 0, 3,
    // 4 and 6 by index, so a row inserted before those changes what it runs. The run test takes a
    // row as refused when its first finding is an error, and compares the number of findings with
    // errors plus warnings, so an information finding in a row here would break that count.
    const std::string ascii = sample_inf();
    // In the truncated row, find gives the start of the models line and sizeof the literal's
    // length plus its terminating NUL, hence the - 1. The text ends right after "TavrinSam", which
    // cuts the section name TavrinSample_Install short and drops the hardware id after it. One cut
    // therefore gives two warnings: the install section does not exist, and no line lists the id.
    return {
        {"the sample, ASCII", ascii, SAMPLE_FILES, HWID, "", {}},
        {"the sample without a hardware id", ascii, SAMPLE_FILES, "", "", {}},
        {"the sample as UTF-16LE with BOM", utf16le(ascii), SAMPLE_FILES, HWID, "", {}},
        {"another hardware id", ascii, SAMPLE_FILES, "USB\\VID_1209&PID_0002", "",
         {"warning hardware-id-unlisted: no models section for amd64 lists the hardware id USB\\VID_1209&PID_0002 "
          "with an install section"}},
        {"without Signature", without_line(ascii, "Signature"), SAMPLE_FILES, HWID, "",
         {"error inf-unreadable: the INF %s\\pkg.inf does not open as a Windows NT INF (error 0xE0000100)"}},
        {"truncated in its models section",
         ascii.substr(0, ascii.find("%DeviceName% = TavrinSam") + sizeof "%DeviceName% = TavrinSam" - 1),
         SAMPLE_FILES, HWID, "",
         {"warning install-section-missing: the install section [TavrinSam] named in [Tavrin.NTamd64] is missing",
          "warning hardware-id-unlisted: no models section for amd64 lists the hardware id " + std::string(HWID) +
              " with an install section"}},
        {"naming a missing catalog", ascii, {}, HWID, "",
         {"error catalog-absent: the catalog tavrin_sample.cat that the INF names is not beside it in %s\\"}},
        {"for x86 only", replaced(replaced(ascii, "Tavrin, NTamd64", "Tavrin, NTx86"), "[Tavrin.NTamd64]", "[Tavrin.NTx86]"),
         SAMPLE_FILES, HWID, "",
         {"warning models-none: the INF has no models section for amd64 (it is for other architectures only)"}},
        {"naming no catalog", without_line(ascii, "CatalogFile"), SAMPLE_FILES, HWID, "",
         {"warning catalog-unnamed: the INF names no catalog (CatalogFile in [Version]); Windows takes such a "
          "package only where unsigned drivers are allowed"}},
        {"without a class", without_line(ascii, "Class "), SAMPLE_FILES, HWID, "",
         {"warning class-missing: the INF names no device class (Class and ClassGuid in [Version])"}},
    };
}

/* The sample decorated for one Windows version on. */
std::string sample_from(const std::string& version)
{
    // The version is the part after NTamd64 and brings its own leading dot: ".10.0...22000" gives
    // "Tavrin, NTamd64.10.0...22000" in [Manufacturer] and the header
    // [Tavrin.NTamd64.10.0...22000].
    const std::string ascii = sample_inf();
    // Both places have to change together. With the [Manufacturer] entry alone decorated, the
    // section it names would not exist, and the rows would get models-section-missing in place of
    // what they test.
    return replaced(replaced(ascii, "Tavrin, NTamd64", "Tavrin, NTamd64" + version), "[Tavrin.NTamd64]",
                    "[Tavrin.NTamd64" + version + "]");
}

// The two halves of one message, with the quoted DriverVer value between them. Rows wrap that
// value in std::string because two plain C strings cannot be joined with +.
const char* const DRIVERVER_MALFORMED = "error driverver-malformed: the INF's DriverVer ";
const char* const DRIVERVER_FORM = " is not a date and version of the form mm/dd/yyyy,w.x.y.z";

// The full table: the rows of first_cases and then those that only the library call runs. Rows
// added here may expect information findings, since no test sends them through on_check or counts
// them there. A new rule in the rule table needs a row here or in the catalog tests, or
// EveryRuleHasARowThatBreaksIt fails.
std::vector<check_case> cases()
{
    const std::string ascii = sample_inf();
    // Starting from first_cases means that RealShapedInfs covers those rows too, so what a run or
    // the command reports can be compared with what the library call gives.
    std::vector<check_case> rows = first_cases();
    // This information is expected with or without a target, and before any windows-unserved
    // error. For a package decorated from build 22000 on, target 10.0.22631 adds nothing, while
    // 10.0.19045 lies below 22000 and adds the error. The plain NTamd64 sample sets no lower
    // bound, and its row expects no finding even for 6.1.7601.
    const std::string served_22000 = "info windows-served: the package serves Windows 10.0.22000 and later on amd64";
    // The bound comes from the decoration in USBSAMP_INF. Rows on its files therefore open with
    // this line before the finding they are about, while the rows with an unstamped token expect
    // inf-unstamped alone.
    const std::string served_16299 = "info windows-served: the package serves Windows 10.0.16299 and later on amd64";
    // The new name is the real list's name without ".Ext". The row thus also shows that a section
    // which merely begins with the wanted name does not count as that section.
    const std::string file_list_missing = replaced(USBSAMP_INF, "CopyFiles=usbsamp.Files.Ext", "CopyFiles=usbsamp.Files");
    // Two edits here are easy to misread. The Provider rows put a new quoted value and a semicolon
    // before the old value, which turns the rest of the line into an INF comment. The
    // virtualserial2 row passes two decorations to sample_from, which writes both into the section
    // header too; the outer replaced cuts that header back to the first decoration, and the second
    // section is appended by hand. Target 10.0.19045 is then served by the section from 17134 on,
    // although the other one starts at 22000.
    const std::vector<check_case> more = {
        /* [Version] */
        {"without a Provider", without_line(ascii, "Provider"), SAMPLE_FILES, HWID, "",
         {"warning provider-missing: the INF names no Provider in [Version]; Windows shows the driver's provider "
          "from it"}},
        {"with Signature $Windows 95$", replaced(ascii, "$Windows NT$", "$Windows 95$"), SAMPLE_FILES, HWID, "",
         {"error signature-not-nt: the INF's Signature is \"$Windows 95$\", not \"$Windows NT$\"; Windows takes "
          "a driver package only with \"$Windows NT$\" (or \"$Chicago$\")"}},
        {"Provider naming Microsoft", replaced(ascii, "ProviderName = \"", "ProviderName = \"Microsoft\" ;"), SAMPLE_FILES,
         HWID, "",
         {"warning provider-microsoft: the INF's Provider is \"Microsoft\": only Windows' own INFs name Microsoft, "
          "and Windows shows this driver as Microsoft's; name your own company"}},
        {"Provider naming Microsoft Corporation", replaced(ascii, "ProviderName = \"", "ProviderName = \"Microsoft Corporation\" ;"),
         SAMPLE_FILES, HWID, "",
         {"warning provider-microsoft: the INF's Provider is \"Microsoft Corporation\": only Windows' own INFs name "
          "Microsoft, and Windows shows this driver as Microsoft's; name your own company"}},
        {"Provider naming a company whose name begins with Microsoft's letters",
         replaced(ascii, "ProviderName = \"", "ProviderName = \"Microsofties Ltd\" ;"), SAMPLE_FILES, HWID, "", {}},
        {"without DriverVer (as Wine's INFs)", without_line(ascii, "DriverVer"), SAMPLE_FILES, HWID, "",
         {"error driverver-missing: the INF has no DriverVer in [Version]; the driver store takes a driver "
          "package only with its date and version (DriverVer=mm/dd/yyyy,w.x.y.z)"}},
        {"DriverVer day first, no version (a real package's)",
         replaced(ascii, "12/20/2026,1.0.0.0", "28/12/2011"), SAMPLE_FILES, HWID, "",
         {DRIVERVER_MALFORMED + std::string("\"28/12/2011\"") + DRIVERVER_FORM}},
        {"DriverVer without a version", replaced(ascii, "12/20/2026,1.0.0.0", "12/20/2026"), SAMPLE_FILES, HWID, "",
         {DRIVERVER_MALFORMED + std::string("\"12/20/2026\"") + DRIVERVER_FORM}},
        {"DriverVer on a day that does not exist", replaced(ascii, "12/20/2026,1.0.0.0", "02/29/2026,1.0.0.0"),
         SAMPLE_FILES, HWID, "", {DRIVERVER_MALFORMED + std::string("\"02/29/2026,1.0.0.0\"") + DRIVERVER_FORM}},
        {"DriverVer with a version part over 65535", replaced(ascii, "12/20/2026,1.0.0.0", "12/20/2026,1.0.70000.0"),
         SAMPLE_FILES, HWID, "", {DRIVERVER_MALFORMED + std::string("\"12/20/2026,1.0.70000.0\"") + DRIVERVER_FORM}},
        {"DriverVer with three version parts", replaced(ascii, "12/20/2026,1.0.0.0", "12/20/2026,1.0.0"),
         SAMPLE_FILES, HWID, "", {DRIVERVER_MALFORMED + std::string("\"12/20/2026,1.0.0\"") + DRIVERVER_FORM}},
        {"DriverVer one-digit month and day, on a leap day", replaced(ascii, "12/20/2026,1.0.0.0", "2/29/2028,1.0.0.0"),
         SAMPLE_FILES, HWID, "", {}},
        {"without PnpLockdown", without_line(ascii, "PnpLockdown"), SAMPLE_FILES, HWID, "",
         {"warning pnplockdown-missing: the INF does not set PnpLockdown=1 in [Version]; without it other "
          "programs may change the driver's files after the install"}},
        {"a ClassGuid without braces",
         replaced(ascii, "{88BAE032-5A81-49f0-BC3D-A4FF138216D6}", "88BAE032-5A81-49f0-BC3D-A4FF138216D6"),
         SAMPLE_FILES, HWID, "",
         {"error class-guid-malformed: the INF's ClassGuid 88BAE032-5A81-49f0-BC3D-A4FF138216D6 is not a GUID of "
          "the form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"}},
        {"Class Ports with the GUID of USBDevice", replaced(ascii, "Class       = USBDevice", "Class       = Ports"),
         SAMPLE_FILES, HWID, "",
         {"warning class-mismatch: the INF's ClassGuid {88BAE032-5A81-49f0-BC3D-A4FF138216D6} is not that of class "
          "Ports, which is {4d36e978-e325-11ce-bfc1-08002be10318}"}},
        {"a class name of its own with the GUID of USBDevice",
         replaced(ascii, "Class       = USBDevice", "Class       = TavrinDevices"), SAMPLE_FILES, HWID, "",
         {"warning class-mismatch: the INF's ClassGuid {88BAE032-5A81-49f0-BC3D-A4FF138216D6} is that of class "
          "USBDevice, not of TavrinDevices"}},
        {"a catalog one folder up", replaced(ascii, "CatalogFile = tavrin_sample.cat", "CatalogFile = ..\\tavrin_sample.cat"),
         {"..\\tavrin_sample.cat"}, HWID, "",
         {"error catalog-path: the INF's CatalogFile ..\\tavrin_sample.cat names a path; Windows looks for the "
          "catalog only beside the INF, by its file name"}},
        {"a catalog for amd64 in a subfolder",
         replaced(ascii, "CatalogFile = tavrin_sample.cat", "CatalogFile.NTamd64 = amd64\\tavrin_sample.cat"),
         {"amd64\\tavrin_sample.cat"}, HWID, "",
         {"error catalog-path: the INF's CatalogFile.NTamd64 amd64\\tavrin_sample.cat names a path; Windows looks "
          "for the catalog only beside the INF, by its file name"}},
        /* stamping */
        {"an .inx never stamped, $ARCH$ in section names only (a minifilter's template)",
         replaced(replaced(NULLFILTER_INF, "[DefaultInstall.NTamd64]", "[DefaultInstall.NT$ARCH$]"),
                  "[DefaultInstall.NTamd64.Services]", "[DefaultInstall.NT$ARCH$.Services]"),
         {"nullfilter.sys"}, "", "",
         {"error inf-unstamped: the INF was not stamped: $ARCH$ is left in it (line 13); it is an .inx template, "
          "to be stamped for amd64 (stampinf) before it is packaged"}},
        {"an .inx never stamped ($ARCH$)",
         replaced(replaced(USBSAMP_INF, "IntelOSR,NTamd64.10.0...16299", "IntelOSR,NT$ARCH$.10.0...16299"),
                  "[IntelOSR.NTamd64.10.0...16299]", "[IntelOSR.NT$ARCH$.10.0...16299]"),
         USBSAMP_FILES, "USB\\VID_0547&PID_1002", "",
         {"error inf-unstamped: the INF was not stamped: $ARCH$ is left in it (line 27); it is an .inx template, "
          "to be stamped for amd64 (stampinf) before it is packaged"}},
        {"an .inx stamped for its architecture only ($KMDFVERSION$)",
         replaced(USBSAMP_INF, "KmdfLibraryVersion = 1.15", "KmdfLibraryVersion = $KMDFVERSION$"), USBSAMP_FILES,
         "USB\\VID_0547&PID_1002", "",
         {"error inf-unstamped: the INF was not stamped: $KMDFVERSION$ is left in it (line 53); it is an .inx "
          "template, to be stamped for amd64 (stampinf) before it is packaged"}},
        /* models and decorations */
        {"undecorated models (as Wine's INFs)",
         replaced(replaced(ascii, "Tavrin, NTamd64", "Tavrin"), "[Tavrin.NTamd64]", "[Tavrin]"), SAMPLE_FILES, HWID,
         "",
         {"error models-undecorated: the INF's models sections have no decoration for amd64 (NTamd64 in "
          "[Manufacturer]); 64-bit Windows does not take an undecorated models section"}},
        {"undecorated beside NTamd64", replaced(ascii, "Tavrin, NTamd64", "Tavrin, NTamd64\n%ProviderName% = Other"),
         SAMPLE_FILES, HWID, "", {}},
        {"decoration NTamd64.abc", sample_from(".abc"), SAMPLE_FILES, HWID, "",
         {"error models-decoration-malformed: the decoration NTamd64.abc of models section Tavrin in [Manufacturer] "
          "is malformed: its major version \"abc\" is not a number "
          "(NTamd64[.major[.minor[.producttype[.suitemask[.build]]]]])"}},
        {"decoration with a build below 1000", sample_from(".10.0...500"), SAMPLE_FILES, HWID, "",
         {"error models-decoration-malformed: the decoration NTamd64.10.0...500 of models section Tavrin in "
          "[Manufacturer] is malformed: its build 500 is below 14310, the first build that reads a build number "
          "(NTamd64[.major[.minor[.producttype[.suitemask[.build]]]]])"}},
        {"decoration with a build under 14310 (Windows 10 1511's)", sample_from(".10.0...10586"), SAMPLE_FILES, HWID, "",
         {"error models-decoration-malformed: the decoration NTamd64.10.0...10586 of models section Tavrin in "
          "[Manufacturer] is malformed: its build 10586 is below 14310, the first build that reads a build number "
          "(NTamd64[.major[.minor[.producttype[.suitemask[.build]]]]])"}},
        {"decoration with build 14310", sample_from(".10.0...14310"), SAMPLE_FILES, HWID, "",
         {"info windows-served: the package serves Windows 10.0.14310 and later on amd64"}},
        {"a models section named in [Manufacturer] but absent", replaced(ascii, "[Tavrin.NTamd64]", "[Tavrin.NTarm64]"),
         SAMPLE_FILES, "", "",
         {"warning models-section-missing: the models section [Tavrin.NTamd64] that [Manufacturer] names is "
          "missing: the INF installs nothing from it"}},
        {"a models section absent, with a hardware id", replaced(ascii, "[Tavrin.NTamd64]", "[Tavrin.NTarm64]"),
         SAMPLE_FILES, HWID, "",
         {"warning models-section-missing: the models section [Tavrin.NTamd64] that [Manufacturer] names is "
          "missing: the INF installs nothing from it",
          "warning hardware-id-unlisted: no models section for amd64 lists the hardware id " + std::string(HWID) +
              " with an install section"}},
        {"a hardware id that is an undefined string", replaced(ascii, "_Install, USB\\VID_1209&PID_0001", "_Install, %TavrinId%"),
         SAMPLE_FILES, "", "",
         {"warning hardware-id-string-undefined: the hardware id %TavrinId% of a line of models section "
          "[Tavrin.NTamd64] is a string that [Strings] does not define: the line matches no device"}},
        {"decoration NTx64", replaced(replaced(ascii, "Tavrin, NTamd64", "Tavrin, NTx64"), "[Tavrin.NTamd64]", "[Tavrin.NTx64]"),
         SAMPLE_FILES, HWID, "",
         {"error models-decoration-malformed: the decoration NTx64 of models section Tavrin in [Manufacturer] is "
          "malformed: \"x64\" is not an architecture (x86, amd64, ia64, arm, arm64) "
          "(NTamd64[.major[.minor[.producttype[.suitemask[.build]]]]])"}},
        {"decoration with product type and suite mask", sample_from(".10.0.0x1.0x80.19041"), SAMPLE_FILES, HWID, "",
         {"info windows-served: the package serves Windows 10.0.19041 and later on amd64"}},
        {"a models line without an install section", replaced(ascii, "= TavrinSample_Install,", "= ,"), SAMPLE_FILES,
         HWID, "",
         {"warning models-line-no-install: a line of models section [Tavrin.NTamd64] names no install section",
          "warning hardware-id-unlisted: no models section for amd64 lists the hardware id " + std::string(HWID) +
              " with an install section"}},
        {"a models line without a hardware id", replaced(ascii, "TavrinSample_Install, USB\\VID_1209&PID_0001", "TavrinSample_Install"),
         SAMPLE_FILES, "", "",
         {"warning models-line-no-hardware-id: a line of models section [Tavrin.NTamd64] names no hardware id for "
          "[TavrinSample_Install]"}},
        /* Windows versions served */
        {"decorated for Windows 11, no target", sample_from(".10.0...22000"), SAMPLE_FILES, HWID, "", {served_22000}},
        {"decorated for Windows 11, target Windows 10", sample_from(".10.0...22000"), SAMPLE_FILES, HWID, "10.0.19045",
         {served_22000, "error windows-unserved: no models section for amd64 applies to Windows 10.0.19045: the "
                        "package serves Windows 10.0.22000 and later on amd64"}},
        {"decorated for Windows 11, target Windows 11", sample_from(".10.0...22000"), SAMPLE_FILES, HWID, "10.0.22631",
         {served_22000}},
        {"two decorations, the lower serves Windows 10 (virtualserial2)",
         replaced(sample_from(".10.0...17134, NTamd64.10.0...22000"), "[Tavrin.NTamd64.10.0...17134, NTamd64.10.0...22000]",
                  "[Tavrin.NTamd64.10.0...17134]") +
             "\n[Tavrin.NTamd64.10.0...22000]\n%DeviceName% = TavrinSample_Install, USB\\VID_1209&PID_0001\n",
         SAMPLE_FILES, HWID, "10.0.19045",
         {"info windows-served: the package serves Windows 10.0.17134 and later on amd64"}},
        {"undecorated NTamd64, any target", ascii, SAMPLE_FILES, HWID, "6.1.7601", {}},
        /* the files the install copies */
        {"usbsamp as shipped", USBSAMP_INF, USBSAMP_FILES, "USB\\VID_0547&PID_1002", "", {served_16299}},
        {"usbsamp for a Windows before its decoration", USBSAMP_INF, USBSAMP_FILES, "USB\\VID_0547&PID_1002",
         "10.0.15063",
         {served_16299, "error windows-unserved: no models section for amd64 applies to Windows 10.0.15063: the "
                        "package serves Windows 10.0.16299 and later on amd64"}},
        {"usbsamp without its .sys", USBSAMP_INF, {"KmdfSamples.cat"}, "USB\\VID_0547&PID_1002", "",
         {served_16299, "error file-absent: the file usbsamp.sys that [usbsamp.Files.Ext] copies is not in the "
                        "package: it is expected at %s\\usbsamp.sys"}},
        {"usbsamp with the .sys not listed", replaced(USBSAMP_INF, "usbsamp.sys = 1\n", "\n"), USBSAMP_FILES,
         "USB\\VID_0547&PID_1002", "",
         {served_16299, "error file-unlisted: the file usbsamp.sys that [usbsamp.Files.Ext] copies is not listed in "
                        "[SourceDisksFiles] (or [SourceDisksFiles.amd64])"}},
        {"usbsamp with the .sys on an undefined disk", replaced(USBSAMP_INF, "usbsamp.sys = 1\n", "usbsamp.sys = 2\n"),
         USBSAMP_FILES, "USB\\VID_0547&PID_1002", "",
         {served_16299, "error file-disk-undefined: the file usbsamp.sys is on disk 2 in [SourceDisksFiles], which "
                        "[SourceDisksNames] does not define"}},
        {"usbsamp naming a file list that does not exist", file_list_missing, USBSAMP_FILES, "USB\\VID_0547&PID_1002",
         "",
         {served_16299, "error copyfiles-section-missing: the file list [usbsamp.Files] that CopyFiles names in "
                        "[usbsamp.Dev.NT] does not exist"}},
        {"usbsamp with the .sys for amd64 in a subfolder",
         replaced(USBSAMP_INF, "usbsamp.sys = 1\n", "\n[SourceDisksFiles.amd64]\nusbsamp.sys = 1,amd64\n"),
         {"KmdfSamples.cat", "amd64\\usbsamp.sys"}, "USB\\VID_0547&PID_1002", "", {served_16299}},
        {"usbsamp with the .sys for amd64 not in its subfolder",
         replaced(USBSAMP_INF, "usbsamp.sys = 1\n", "\n[SourceDisksFiles.amd64]\nusbsamp.sys = 1,amd64\n"),
         USBSAMP_FILES, "USB\\VID_0547&PID_1002", "",
         {served_16299, "error file-absent: the file usbsamp.sys that [usbsamp.Files.Ext] copies is not in the "
                        "package: it is expected at %s\\amd64\\usbsamp.sys"}},
        {"usbsamp on a disk with a path", replaced(USBSAMP_INF, "1=%Disk_Description%,,,", "1=%Disk_Description%,,,\\drivers"),
         {"KmdfSamples.cat", "drivers\\usbsamp.sys"}, "USB\\VID_0547&PID_1002", "", {served_16299}},
        {"usbsamp with a file copied by @name", replaced(USBSAMP_INF, "CopyFiles=usbsamp.Files.Ext", "CopyFiles=@usbsamp.sys"),
         {"KmdfSamples.cat"}, "USB\\VID_0547&PID_1002", "",
         {served_16299, "error file-absent: the file usbsamp.sys that [usbsamp.Dev.NT] copies is not in the "
                        "package: it is expected at %s\\usbsamp.sys"}},
        {"a CDC serial INF over the system's usbser.sys (mdmcpq.inf's file list)", USBSER_INF, {"boards.cat"},
         "USB\\VID_1B4F&PID_8D21&MI_00", "", {}},
        {"a CDC serial INF with its file list through LayoutFile", usbser_layout_inf(), {"boards.cat"},
         "USB\\VID_1B4F&PID_8D21&MI_00", "",
         {"warning file-from-layout: the file usbser.sys that [DriverCopyFiles] copies is not in [SourceDisksFiles]: "
          "Windows looks for it through LayoutFile layout.inf, not in the package"}},
        /* primitive INFs */
        {"a minifilter's primitive INF (nullfilter)", NULLFILTER_INF, {"nullfilter.cat", "nullfilter.sys"}, "", "", {}},
        {"a primitive INF without its .sys", NULLFILTER_INF, {"nullfilter.cat"}, "", "",
         {"error file-absent: the file nullfilter.sys that [NullFilter.DriverFiles] copies is not in the package: "
          "it is expected at %s\\nullfilter.sys"}},
        {"a primitive INF given a hardware id", NULLFILTER_INF, {"nullfilter.cat", "nullfilter.sys"}, HWID, "",
         {"warning hardware-id-unlisted: the INF is a primitive one (DefaultInstall, no [Manufacturer]): it "
          "installs for no hardware id, " + std::string(HWID) + " included"}},
        {"neither models nor DefaultInstall",
         replaced(NULLFILTER_INF, "[DefaultInstall.NTamd64]", "[NullFilter.Install]"), {"nullfilter.cat"}, "", "",
         {"warning models-none: the INF has neither a [Manufacturer] section nor a DefaultInstall section for "
          "amd64: it installs nothing"}},
    };
    // Appending keeps the rows of first_cases at the front with their indexes unchanged.
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

/* Writes c's package into the case's folder: pkg.inf and c's files. */
void write_package(const e2e_case& e, const check_case& c)
{
    // prepare_case leaves the sample package in the folder. Its INF and catalog have to go, or a
    // row that expects catalog-absent for tavrin_sample.cat would find the sample's own catalog
    // there.
    DeleteFileW((e.package + L"\\tavrin_sample.inf").c_str());
    DeleteFileW((e.package + L"\\tavrin_sample.cat").c_str());
    // The bytes go out as the row gives them, so a UTF-16 row keeps its byte order mark and a row
    // with a byte above 0x7F keeps that byte.
    write_text_file(e.package + L"\\pkg.inf", c.inf);
    // Two lists, because a catalog covers the other files and not itself. For USBSAMP_FILES,
    // signed_files ends as pkg.inf and usbsamp.sys, and catalogs holds KmdfSamples.cat. The INF is
    // in signed_files from the start, since it must be covered even when the row has no other
    // file.
    std::vector<std::wstring> signed_files = {e.package + L"\\pkg.inf"}, catalogs;
    for (const std::string& f : c.files) {
        const std::wstring path = e.package + L"\\" + widen(f);
        // Makes the folder that the file goes into, such as amd64. For a file directly in the
        // package the folder exists already and the call fails without effect, which is why its
        // result is not looked at. CreateDirectoryW makes one level, so a row cannot use a deeper
        // path.
        CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')).c_str(), NULL);
        // The length test keeps compare's start position in range for short names and asks for at
        // least one character before the extension. The comparison is case-sensitive, so a name in
        // ".CAT" would be written as a placeholder.
        const bool catalog = f.size() > 4 && f.compare(f.size() - 4, 4, ".cat") == 0;
        (catalog ? catalogs : signed_files).push_back(path);
        // The name is part of the content, so two files of one package differ in their bytes and
        // thus in their hashes.
        if (!catalog)
            write_text_file(path, "placeholder for " + f);
    }
    /* A sound catalog of the row's files: these rows are about the INF. */
    for (const std::wstring& catalog : catalogs) {
        // The catalogs come last, once every file they cover has its final bytes. The "changed
        // file" row of FindingsNameTheirSectionKeyAndLine relies on this: it rewrites a file after
        // this function returns and expects catalog-hash-missing.
        std::string error;
        EXPECT_TRUE(write_test_catalog(catalog, signed_files, &error)) << error;
    }
}

// The findings of a row cannot name the folder, which is known only after prepare_case; this fills
// it in. It is called with the same case folder that the package was written to.
std::vector<std::string> expected(const check_case& c, const e2e_case& e)
{
    std::vector<std::string> out;
    // Taken by value, because the replacement below edits the string and the row itself is const.
    for (std::string f : c.findings) {
        size_t at = f.find("%s");
        // One replacement is enough, as no row names the folder twice in a finding. A finding
        // without "%s" passes through unchanged, and strings such as %TavrinId% are not touched
        // because the match is on a lower-case s.
        if (at != std::string::npos)
            f.replace(at, 2, narrow(e.package));
        out.push_back(f);
    }
    return out;
}

/* The findings as the rows give them, without the signer of the row's own
 * catalog (catalog_check_test.cpp has the catalog's rows). */
std::vector<std::string> render(const std::vector<package_finding>& findings)
{
    // Joins severity, rule and text exactly as the rows spell them and keeps the check's order, so
    // that one comparison of two vectors covers all of it.
    std::vector<std::string> out;
    for (const package_finding& f : findings)
        if (f.rule != "catalog-signer")
            out.push_back(std::string(severity_name(f.severity)) + " " + f.rule + ": " + f.text);
    return out;
}

// Turns a row's two option strings into check_options. An empty target has to leave has_target
// false, because that flag and not the value of target says whether a Windows version is asked
// for.
check_options options_for(const check_case& c)
{
    check_options o;
    o.hardware_id = c.hardware_id;
    o.has_target = c.target[0] != '\0';
    if (o.has_target) {
        // A target that does not parse is an error in the row, and the message shows the string.
        // The expectation is not fatal, so the row still runs.
        EXPECT_TRUE(parse_windows_version(c.target, &o.target)) << c.target;
    }
    return o;
}

// Runs every row as a library call in a freshly prepared case folder. Findings are compared with
// the row as a whole, and then each one against the rule table, so that the table cannot drift
// away from what the check reports.
TEST(PackageCheck, RealShapedInfs)
{
    for (const check_case& c : cases()) {
        SCOPED_TRACE(c.what);
        e2e_case e = prepare_case();
        write_package(e, c);
        const std::vector<package_finding> findings = check_package(e.package + L"\\pkg.inf", options_for(c));
        // Compares count, order and text at once. On a mismatch gtest prints both lists, and the
        // trace above names the row.
        EXPECT_EQ(expected(c, e), render(findings));
        for (const package_finding& f : findings) {
            const package_rule* rule = find_package_rule(f.rule);
            // Fatal, since the next line dereferences rule. A rule id that is not in the table
            // ends the whole test here, so the rows after this one do not run.
            ASSERT_NE(nullptr, rule) << f.rule << " is not in the rule table";
            // The rows hold the severity as a word inside a string; this compares the finding's
            // own value with the one the table declares for its rule.
            EXPECT_EQ(rule->severity, f.severity) << f.rule;
        }
    }
}

// Guards the completeness of the tests and runs no check: it collects the rule ids that the rows
// expect and asks for every entry of the rule table to be among them or among those the catalog
// tests report. Together with RealShapedInfs this means that a collected id was really produced by
// the check.
TEST(PackageCheck, EveryRuleHasARowThatBreaksIt)
{
    std::set<std::string> seen;
    // The id stands between the first space and the first colon. In "error catalog-absent: the
    // catalog ..." the space is at 5 and the colon at 20, so 14 characters from position 6 are
    // taken: "catalog-absent".
    for (const check_case& c : cases())
        for (const std::string& f : c.findings)
            seen.insert(f.substr(f.find(' ') + 1, f.find(':') - f.find(' ') - 1));
    for (size_t i = 0; i < k_package_rule_count; i++) {
        const package_rule& rule = k_package_rules[i];
        if (std::string(rule.id) == "inf-path")
            continue; /* a path GetFullPathName refuses: not a package */
        if (std::string(rule.id) == "catalog-windows-trust")
            continue; /* Windows' own verdict: asked for on Windows only, never under Wine */
        // Either source will do. The failure message names the rule, so whoever adds one sees at
        // once which row is still to be written.
        EXPECT_TRUE(seen.count(rule.id) || catalog_rules_with_rows().count(rule.id))
            << rule.id << " has no row in RealShapedInfs or in the catalog tests";
    }
}

/* Where a finding is: its section, key and line in the INF's text. */
TEST(PackageCheck, FindingsNameTheirSectionKeyAndLine)
{
    const std::string ascii = sample_inf();
    // One finding to look for and its place. Rows list just the rule they are about; other
    // findings of the same package are passed over. The default value of the last member lets most
    // rows leave it out.
    struct place_case {
        const char* what;
        std::string inf;
        std::vector<std::string> files;
        const char* rule;
        const char* section;
        // Empty where the finding belongs to a section as a whole, as with a key that is not
        // there. Otherwise it is the name as the check resolves it: "%Driver%.sys" with
        // Driver="usbser" is expected as usbser.sys. Keys come out in UTF-8, so the single byte A0
        // in an ANSI INF is expected as C2 A0.
        const char* key;
        // Counted from 1. When a key is absent, the line is that of the section's header: 5 for a
        // sample without PnpLockdown. The UTF-16 sample expects the same 10 as the ANSI one, so
        // the count goes by lines of text and not by bytes.
        unsigned line;
        const char* changed = ""; /* a file changed once its catalog is made */
    } rows[] = {
        {"a missing catalog", ascii, {}, "catalog-absent", "Version", "CatalogFile", 10},
        {"no PnpLockdown: the section's header", without_line(ascii, "PnpLockdown"), SAMPLE_FILES,
         "pnplockdown-missing", "Version", "", 5},
        {"a malformed DriverVer", replaced(ascii, "12/20/2026,1.0.0.0", "28/12/2011"), SAMPLE_FILES,
         "driverver-malformed", "Version", "DriverVer", 11},
        {"a malformed decoration", sample_from(".abc"), SAMPLE_FILES, "models-decoration-malformed", "Manufacturer",
         "NTamd64.abc", 15},
        {"an absent file", USBSAMP_INF, {"KmdfSamples.cat"}, "file-absent", "SourceDisksFiles", "usbsamp.sys", 17},
        {"a missing file list", replaced(USBSAMP_INF, "CopyFiles=usbsamp.Files.Ext", "CopyFiles=usbsamp.Files"),
         USBSAMP_FILES, "copyfiles-section-missing", "usbsamp.Dev.NT", "usbsamp.Files", 34},
        {"an unstamped line", replaced(USBSAMP_INF, "KmdfLibraryVersion = 1.15", "KmdfLibraryVersion = $KMDFVERSION$"),
         USBSAMP_FILES, "inf-unstamped", "usbsamp_wdfsect", "", 53},
        {"the UTF-16 sample's missing catalog", utf16le(ascii), {}, "catalog-absent", "Version", "CatalogFile", 10},
        {"a token in a section name only", replaced(USBSAMP_INF, "[usbsamp.Dev.NT]", "[usbsamp.Dev.NT$ARCH$]"),
         USBSAMP_FILES, "inf-unstamped", "usbsamp.Dev.NT$ARCH$", "", 33},
        {"an absent models section: its [Manufacturer] line", replaced(ascii, "[Tavrin.NTamd64]", "[Tavrin.NTarm64]"),
         SAMPLE_FILES, "models-section-missing", "Manufacturer", "Tavrin.NTamd64", 15},
        {"an undefined string as a hardware id", replaced(ascii, "_Install, USB\\VID_1209&PID_0001", "_Install, %TavrinId%"), SAMPLE_FILES,
         "hardware-id-string-undefined", "Tavrin.NTamd64", "%TavrinId%", 18},
        {"Provider naming Microsoft", replaced(ascii, "ProviderName = \"", "ProviderName = \"Microsoft\" ;"), SAMPLE_FILES,
         "provider-microsoft", "Version", "Provider", 9},
        {"a file name with a non-breaking space, not listed", replaced(USBSAMP_INF, "[usbsamp.Files.Ext]\nusbsamp.sys", "[usbsamp.Files.Ext]\nusb\xA0samp.sys"),
         USBSAMP_FILES, "file-unlisted", "usbsamp.Files.Ext", "usb\xC2\xA0samp.sys", 47},
        {"a file name with a non-breaking space from a string, not listed",
         replaced(USBSAMP_INF, "[usbsamp.Files.Ext]\nusbsamp.sys", "[usbsamp.Files.Ext]\n%SysFile%") +
             "SysFile = \"usb\xA0samp.sys\"\n",
         USBSAMP_FILES, "file-unlisted", "usbsamp.Files.Ext", "usb\xC2\xA0samp.sys", 47},
        {"a file from the layout named through a string",
         replaced(replaced(usbser_layout_inf(), "[DriverCopyFiles]\nusbser.sys", "[DriverCopyFiles]\n%Driver%.sys"),
                  "[Strings]\n", "[Strings]\nDriver=\"usbser\"\n"),
         {"boards.cat"}, "file-from-layout", "DriverCopyFiles", "usbser.sys", 51},
        {"a changed file for amd64: its [SourceDisksFiles.amd64] line, not the plain one",
         replaced(USBSAMP_INF, "usbsamp.sys = 1\n", "usbsamp.sys = 1\n\n[SourceDisksFiles.amd64]\nusbsamp.sys = 1,amd64\n"),
         {"KmdfSamples.cat", "amd64\\usbsamp.sys"}, "catalog-hash-missing", "SourceDisksFiles.amd64", "usbsamp.sys", 20,
         "amd64\\usbsamp.sys"},
    };
    for (const place_case& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case e = prepare_case();
        // The empty hardware id, target and findings are there to fill the row; the check below
        // uses options of its own, and write_package reads none of the three.
        write_package(e, {row.what, row.inf, row.files, "", "", {}});
        if (row.changed[0] != '\0')
            write_text_file(e.package + L"\\" + widen(row.changed), "changed after signing");
        check_options o;
        // Without this flag a row whose rule is not reported at all would pass, because the
        // comparisons are made only inside the loop.
        bool found = false;
        for (const package_finding& f : check_package(e.package + L"\\pkg.inf", o)) {
            // Findings of other rules are skipped, but there is no break after a match: if the
            // rule is reported twice, both must be at the expected place.
            if (f.rule != row.rule)
                continue;
            found = true;
            EXPECT_EQ(row.section, f.section);
            EXPECT_EQ(row.key, f.key);
            EXPECT_EQ(row.line, f.line);
        }
        EXPECT_TRUE(found) << "no " << row.rule;
    }
}

/* The files the amd64 install copies, as the catalog's check gets them:
 * the INF first, then each file once where Windows looks for it. */
TEST(PackageCheck, GivesTheFilesTheInstallCopies)
{
    e2e_case e = prepare_case();
    // Built to test three things at once. The CoInstallers section copies usbsamp.Files.Ext again,
    // so usbsamp.sys is reached twice and must be listed once. coinst.dll stands only in
    // [SourceDisksFiles.amd64] with subfolder amd64, so its path must include that folder. The
    // plain [SourceDisksFiles] must still serve usbsamp.sys beside the amd64 one.
    const std::string inf =
        replaced(replaced(USBSAMP_INF, "usbsamp.sys = 1\n", "usbsamp.sys = 1\n\n[SourceDisksFiles.amd64]\ncoinst.dll = 1,amd64\n"),
                 "[usbsamp.Dev.NT.Services]", "[usbsamp.Dev.NT.CoInstallers]\nCopyFiles=usbsamp.Files.Ext, Coinst.Files\n\n"
                                              "[Coinst.Files]\ncoinst.dll\n\n[usbsamp.Dev.NT.Services]");
    // coinst.dll is left out of the written files on purpose: the list must contain it all the
    // same, with present false.
    write_package(e, {"usbsamp with a co-installer", inf, {"KmdfSamples.cat", "usbsamp.sys"}, "", "", {}});
    std::vector<package_file> files;
    check_options o;
    // The findings are not looked at here; the optional third argument is what the test is about.
    // coinst.dll being absent does not keep the list from being filled.
    check_package(e.package + L"\\pkg.inf", o, &files);
    std::vector<std::string> got;
    // Puts name, full path and presence into one string, so that a single comparison covers all
    // three and the order too.
    for (const package_file& f : files)
        got.push_back(f.name + " " + narrow(f.path) + (f.present ? "" : " (absent)"));
    const std::string folder = narrow(e.package);
    EXPECT_EQ((std::vector<std::string>{"pkg.inf " + folder + "\\pkg.inf", "usbsamp.sys " + folder + "\\usbsamp.sys",
                                        "coinst.dll " + folder + "\\amd64\\coinst.dll (absent)"}),
              got);
}

// Receives the lines of a callback. Its address is passed as the callback's user pointer, so it
// must stay alive until the library call has returned.
struct c_findings {
    std::vector<std::string> lines;
};

// An on_check callback. It knows two words, and everything that is not an error is written as a
// warning, so an information finding sent here by mistake would show up as an extra "warning: "
// line. The text is copied into a std::string and does not depend on the library's buffer after
// the call.
void collect(void* user, int finding, const char* text)
{
    ((c_findings*)user)->lines.push_back((finding == TAVRIN_FINDING_ERROR ? "error: " : "warning: ") +
                                         std::string(text));
}

/* "severity rule: text" as the C interface's on_check gives it. */
std::vector<std::string> without_rules(const std::vector<std::string>& findings)
{
    // Removes the rule id from each line: "error catalog-absent: the catalog ..." becomes "error:
    // the catalog ...". The first ": " is the one right after the id, so a colon later in the
    // text, as in a path, does no harm.
    std::vector<std::string> out;
    for (const std::string& f : findings)
        out.push_back(f.substr(0, f.find(' ')) + ": " + f.substr(f.find(": ") + 2));
    return out;
}

TEST(PackageCheck, ErrorsStopTheRunBeforeTheStartWarningsGoToTheCaller)
{
    for (const check_case& c : first_cases()) {
        SCOPED_TRACE(c.what);
        e2e_case e = prepare_case();
        write_package(e, c);
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(e.dir, &fake));
        const std::string inf = narrow(e.package) + "\\pkg.inf";
        const std::string script = "send=080700;record=" + narrow(e.record);
        SetEnvironmentVariableA("TAVRIN_FAKE_INSTALLER", script.c_str());

        // Looks at the first finding only, which suffices for the rows of first_cases: where one
        // of them has an error, it is its sole finding. The six characters include the space, so
        // the whole severity word is compared.
        const bool refused = !c.findings.empty() && c.findings[0].compare(0, 6, "error ") == 0;
        for (int skip = 0; skip < 2; skip++) {
            SCOPED_TRACE(skip ? "check off" : "check on");
            // Both passes share the case folder. Deleting the record first makes its existence
            // afterwards speak for this pass and not for an earlier one.
            DeleteFileW(e.record.c_str());
            c_findings got;
            tavrin_options o;
            // Fills in defaults and the structure's size, and so has to come before the
            // assignments below, which it would otherwise overwrite.
            tavrin_options_init(&o, sizeof o);
            // The options hold bare pointers. inf and installer are therefore named strings that
            // outlive the tavrin_install call; a pointer into a temporary would dangle by then.
            std::string installer = narrow(fake);
            o.inf_path = inf.c_str();
            o.installer = installer.c_str();
            o.hardware_id = c.hardware_id;
            o.elevation = TAVRIN_ELEVATE_NEVER;
            o.skip_check = skip;
            o.callbacks.user = &got;
            o.callbacks.on_check = collect;
            tavrin_outcome out;
            tavrin_outcome_init(&out, sizeof out);
            int ok = tavrin_install(&o, &out);

            // Expected in both passes: with the check off, the findings still reach the caller in
            // the same order.
            const std::vector<std::string> want = without_rules(expected(c, e));
            EXPECT_EQ(want, got.lines);
            if (refused && !skip) {
                EXPECT_EQ(0, ok);
                EXPECT_EQ(TAVRIN_PROBLEM_PACKAGE_REFUSED, out.problem);
                EXPECT_STREQ("package-refused", tavrin_problem_name(out.problem));
                // The library's error names the first finding. want[0] begins with "error: ",
                // which is 7 characters, so substr(7) leaves the bare text to put after the fixed
                // opening.
                EXPECT_EQ("the package check refused the INF: " + want[0].substr(7), out.error);
                // The id stays 0 because no process was created. The record file on the next line
                // says the same from the installer's side, and the two together tell "stopped
                // before the start" from "started and failed".
                EXPECT_EQ(0u, out.process_id);
                EXPECT_FALSE(file_exists(e.record)) << "nothing was started";
            } else {
                EXPECT_EQ(1, ok) << out.error;
                EXPECT_EQ(0, out.result_code);
                EXPECT_TRUE(file_exists(e.record));
            }
            // The sum works because rows of first_cases expect no information findings, which
            // belong to neither count.
            EXPECT_EQ((int)c.findings.size(), out.check_errors + out.check_warnings);
        }
        // The variable belongs to the whole test process, so it is cleared before another row or
        // test starts an installer.
        SetEnvironmentVariableA("TAVRIN_FAKE_INSTALLER", NULL);
    }
}

/* Warnings as errors, and the target Windows, in a run: a warning (or an
 * unserved target) refuses the package before anything starts. */
TEST(PackageCheck, WarningsAsErrorsAndTheTargetStopARun)
{
    // The same sample is used for each row with one property changed, so a different result comes
    // from that property or from the option set beside it.
    const std::string ascii = sample_inf();
    // The rows come in pairs: the same INF is accepted under one setting and refused under
    // another. This shows that the option decides and not the INF alone.
    struct run_case {
        const char* what;
        std::string inf;
        bool warnings_are_errors;
        // "none" is accepted as a value and means no target at all. Its row uses a package for
        // build 22000 on, which the row before it refuses for 10.0.19045, and expects the run to
        // go ahead.
        const char* target;
        bool refused;
    } rows[] = {
        {"a warning", without_line(ascii, "PnpLockdown"), false, "", false},
        {"a warning as an error", without_line(ascii, "PnpLockdown"), true, "", true},
        {"no warning as an error", ascii, true, "", false},
        {"served", sample_from(".10.0...22000"), false, "10.0.22631", false},
        {"not served", sample_from(".10.0...22000"), false, "10.0.19045", true},
        {"no target", sample_from(".10.0...22000"), false, "none", false},
    };
    for (const run_case& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case e = prepare_case();
        write_package(e, {row.what, row.inf, SAMPLE_FILES, "", "", {}});
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(e.dir, &fake));
        scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"send=080700;record=" + e.record);
        install_options o;
        o.inf_path = e.package + L"\\pkg.inf";
        o.installer = fake;
        o.elevate = ELEVATE_NEVER;
        o.warnings_are_errors = row.warnings_are_errors;
        o.target_windows = row.target;
        install_outcome out;
        const bool ok = run_installation(o, &out);
        // The return value, the problem code and the record file are three separate views of one
        // result. They are checked separately so that a run cannot report a refusal and still have
        // started the installer.
        EXPECT_EQ(!row.refused, ok) << out.error;
        EXPECT_EQ(row.refused ? INSTALL_PACKAGE_REFUSED : INSTALL_OK, out.problem);
        EXPECT_EQ(!row.refused, file_exists(e.record)) << "started or not";
    }
    // Uses the sample INF and no other unusual option, so the target is the one thing to object
    // to. The problem must be INSTALL_BAD_OPTIONS and not INSTALL_PACKAGE_REFUSED: a target that
    // does not parse is the caller's mistake and says nothing about the package.
    install_options bad;
    bad.inf_path = bin_dir() + L"samples\\tavrin-sample\\tavrin_sample.inf";
    bad.target_windows = "ten";
    install_outcome out;
    EXPECT_FALSE(run_installation(bad, &out));
    EXPECT_EQ(INSTALL_BAD_OPTIONS, out.problem);
    EXPECT_EQ("the target Windows version ten is not of the form 10.0.19045", out.error);
}

/* tavrin-install run with its output on a pipe; its exit code and stdout. */
std::pair<DWORD, std::string> run_command(const std::wstring& args, const std::wstring& dir)
{
    // The third member makes the pipe's handles inheritable. The child needs that for the write
    // end, which it gets as its standard output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE out_read, out_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    // Takes the read end out of inheritance again. The child has no use for it, and with a copy of
    // it the pipe would still have a reader after this process closed its own.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    // Both streams share one pipe, so the returned text also holds error messages in the order
    // they were written. The test for nothing.inf needs this, as it does not depend on which
    // stream the message goes to.
    startup.hStdError = out_write;
    PROCESS_INFORMATION process = {};
    const std::wstring exe = bin_dir() + L"tavrin-install.exe";
    // The quoted path becomes the child's first argument, and args follows it unchanged, so
    // callers quote what needs quoting. The string is not const because CreateProcessW may write
    // into the command-line buffer it is given.
    std::wstring command = L"\"" + exe + L"\" " + args;
    BOOL started = CreateProcessW(exe.c_str(), &command[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, dir.c_str(),
                                  &startup, &process);
    // Must happen before the read loop. While this process holds a write handle, the pipe does not
    // end when the child exits, and ReadFile would wait for ever. It is closed after a failed
    // start too, so that the loop then ends at once.
    CloseHandle(out_write);
    std::string text;
    char buffer[4096];
    // code starts as a value that is none of the exit codes the tests expect (0, 2 or 3), so a
    // command that did not start cannot pass for one that gave a result.
    DWORD got, code = STILL_ACTIVE;
    // Reads until the child has closed its end, when ReadFile fails with a broken pipe. Reading
    // comes before waiting for the process: with the order reversed, a child whose output fills
    // the pipe's buffer would block in its write while this side waited for its exit.
    while (ReadFile(out_read, buffer, sizeof buffer, &got, NULL) && got > 0)
        text.append(buffer, got);
    CloseHandle(out_read);
    EXPECT_TRUE(started);
    if (started) {
        // The output has ended by now, so the process is normally about to exit. If it is still
        // running after 30 seconds, GetExitCodeProcess gives STILL_ACTIVE and the caller's
        // comparison fails.
        WaitForSingleObject(process.hProcess, 30000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return {code, text};
}

// Compares the command's output and exit code with the library call on the same package, so the
// two cannot disagree about findings, order or lines. The wording of the findings is settled by
// RealShapedInfs; what is new here is the format around them.
TEST(PackageCheck, CommandChecksAndStartsNothing)
{
    const std::vector<check_case> all = first_cases();
    // Indexes into first_cases: the sound sample, a hardware id that is not listed (a warning), an
    // INF without Signature (an error that keeps it from being read) and an absent catalog (an
    // error). They cover both exit codes and both forms of the last line.
    for (size_t i : {0u, 3u, 4u, 6u}) {
        const check_case& c = all[i];
        SCOPED_TRACE(c.what);
        e2e_case e = prepare_case();
        write_package(e, c);
        std::wstring args = L"--check ";
        if (c.hardware_id[0] != '\0')
            args += L"--hardware-id \"" + widen(c.hardware_id) + L"\" ";
        // The package folder is the child's current directory, so the INF can be given as a bare
        // name, and the lines below start with "pkg.inf" and not with a full path.
        std::pair<DWORD, std::string> run = run_command(args + L"pkg.inf", e.package);
        std::string want;
        int errors = 0, warnings = 0;
        for (const package_finding& f : check_package(e.package + L"\\pkg.inf", options_for(c))) {
            want += "pkg.inf" + (f.line != 0 ? ":" + std::to_string(f.line) : std::string()) + ": " +
                    severity_name(f.severity) + ": " + f.text + " [" + f.rule + "]\r\n";
            // Information is printed above but raises neither count, so a package with the
            // signer's line alone still ends with "0 errors, 0 warnings".
            errors += f.severity == FINDING_ERROR ? 1 : 0;
            warnings += f.severity == FINDING_WARNING ? 1 : 0;
        }
        EXPECT_EQ((int)c.findings.size(), errors + warnings);
        // The noun follows its number: one error gives "1 error, 0 warnings; the package is
        // refused". These lines end in CR LF, where the JSON lines of the next test end in a bare
        // LF.
        want += "package check: " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
                (errors ? "; the package is refused\r\n" : "\r\n");
        EXPECT_EQ(want, run.second);
        // Exit code 3 means that the package was refused; warnings alone leave it at 0.
        EXPECT_EQ(errors ? 3u : 0u, run.first);
    }
    e2e_case e = prepare_case();
    // An INF that cannot be opened gives 2 and not 3, so a script can tell "could not check" from
    // "checked and refused".
    std::pair<DWORD, std::string> missing = run_command(L"--check nothing.inf", e.package);
    EXPECT_EQ(2u, missing.first);
    EXPECT_NE(std::string::npos, missing.second.find("cannot open nothing.inf: ")) << missing.second;
}

/* --check --json: one object per finding with its rule and place; the
 * warnings-as-errors switch and the target decide the exit code. */
TEST(PackageCheck, CommandGivesRulesInJsonAndTakesWarningsAsErrors)
{
    const std::string ascii = sample_inf();
    // key is null and not an empty string when the finding belongs to a section, and line is then
    // the header's. The line ends in a single LF, and the rows join such strings directly into the
    // whole expected output.
    const std::string pnp =
        "{\"type\":\"check\",\"ms\":0,\"finding\":\"warning\",\"rule\":\"pnplockdown-missing\",\"section\":\"Version\","
        "\"key\":null,\"line\":5,\"text\":\"the INF does not set PnpLockdown=1 in [Version]; without it other programs "
        "may change the driver's files after the install\"}\n";
    // The text contains quotation marks, so the JSON must escape them. The three backslash
    // characters before each quote in this literal stand for one backslash and one quote in the
    // output.
    const std::string driverver =
        "{\"type\":\"check\",\"ms\":0,\"finding\":\"error\",\"rule\":\"driverver-malformed\",\"section\":\"Version\","
        "\"key\":\"DriverVer\",\"line\":11,\"text\":\"the INF's DriverVer \\\"28/12/2011\\\" is not a date and "
        "version of the form mm/dd/yyyy,w.x.y.z\"}\n";
    const std::string served =
        "{\"type\":\"check\",\"ms\":0,\"finding\":\"info\",\"rule\":\"windows-served\",\"section\":\"Manufacturer\","
        "\"key\":null,\"line\":14,\"text\":\"the package serves Windows 10.0.22000 and later on amd64\"}\n";
    const std::string unserved =
        "{\"type\":\"check\",\"ms\":0,\"finding\":\"error\",\"rule\":\"windows-unserved\",\"section\":\"Manufacturer\","
        "\"key\":null,\"line\":14,\"text\":\"no models section for amd64 applies to Windows 10.0.19045: the package "
        "serves Windows 10.0.22000 and later on amd64\"}\n";
    // Part of every JSON row here, since each package has a catalog made by write_test_catalog and
    // nothing is filtered. Its place is the CatalogFile line, and its subject is the name of the
    // test's own signer.
    const std::string signer =
        "{\"type\":\"check\",\"ms\":0,\"finding\":\"info\",\"rule\":\"catalog-signer\",\"section\":\"Version\","
        "\"key\":\"CatalogFile\",\"line\":10,\"text\":\"the catalog tavrin_sample.cat is signed by CN=tavrin in-process "
        "test signer\"}\n";
    // Builds the closing line. ok decides both the outcome word and the exit code (0 or 3), so the
    // rows cannot state them in contradiction. installer_exit_code is null because --check starts
    // no installer. Under warnings_as_errors a warning is still counted as one: that refused row
    // expects 0 errors and 1 warning.
    auto summary = [](bool ok, int errors, int warnings, bool as_errors) {
        return std::string("{\"type\":\"summary\",\"ms\":0,\"ok\":") + (ok ? "true" : "false") + ",\"outcome\":\"" +
               (ok ? "checked" : "refused") + "\",\"errors\":" + std::to_string(errors) +
               ",\"warnings\":" + std::to_string(warnings) + ",\"warnings_as_errors\":" +
               (as_errors ? "true" : "false") + ",\"installer_exit_code\":null,\"exit_code\":" + (ok ? "0" : "3") +
               "}\n";
    };
    struct json_case {
        const char* what;
        std::string inf;
        const wchar_t* args;
        DWORD exit_code;
        std::string out;
    } rows[] = {
        {"a warning", without_line(ascii, "PnpLockdown"), L"--check --json", 0, pnp + signer + summary(true, 0, 1, false)},
        {"a warning as an error", without_line(ascii, "PnpLockdown"), L"--check --json --warnings-as-errors", 3,
         pnp + signer + summary(false, 0, 1, true)},
        {"an error and a warning",
         without_line(replaced(ascii, "12/20/2026,1.0.0.0", "28/12/2011"), "PnpLockdown"), L"--check --json", 3,
         driverver + pnp + signer + summary(false, 1, 1, false)},
        {"a sound package as errors", ascii, L"--check --json --warnings-as-errors", 0, signer + summary(true, 0, 0, true)},
        {"decorated for Windows 11, no target", sample_from(".10.0...22000"), L"--check --json --target-windows none",
         0, served + signer + summary(true, 0, 0, false)},
        {"decorated for Windows 11, target Windows 10", sample_from(".10.0...22000"),
         L"--check --json --target-windows 10.0.19045", 3, served + unserved + signer + summary(false, 1, 0, false)},
        {"people's lines, warnings as errors", without_line(ascii, "PnpLockdown"),
         L"--check --warnings-as-errors", 3,
         "pkg.inf:5: warning: the INF does not set PnpLockdown=1 in [Version]; without it other programs may "
         "change the driver's files after the install [pnplockdown-missing]\r\n"
         "pkg.inf:10: info: the catalog tavrin_sample.cat is signed by CN=tavrin in-process test signer "
         "[catalog-signer]\r\n"
         "package check: 0 errors, 1 warning; the package is refused (warnings count as errors)\r\n"},
    };
    for (const json_case& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case e = prepare_case();
        write_package(e, {row.what, row.inf, SAMPLE_FILES, "", "", {}});
        // The row's switches come first and the INF last. As the INF is named relative to the
        // package folder, no expected output depends on where the case folder is.
        std::pair<DWORD, std::string> run = run_command(std::wstring(row.args) + L" pkg.inf", e.package);
        EXPECT_EQ(row.out, run.second);
        EXPECT_EQ(row.exit_code, run.first);
    }
}

} // namespace

namespace {

/* on_finding's lines beside on_check's: a call to the wrong one shows. */
typedef c_findings c_full_findings;

/* "severity rule [section] key line: text" as on_finding gives it; not
 * the signer of a row's own catalog (these rows are about the INF). */
void collect_full(void* user, const tavrin_check_finding* f)
{
    // The library tells how large its structure is. Equal sizes mean that the library and this
    // test were built with the same layout, so all the members read below are there.
    EXPECT_EQ(sizeof(tavrin_check_finding), f->size);
    if (std::string(f->rule) == "catalog-signer")
        return;
    // Indexed by the finding's numeric value, so the order of the words has to follow the
    // interface's numbering: 0 warning, 1 error, 2 information.
    static const char* const k_words[] = {"warning", "error", "info"};
    ((c_full_findings*)user)
        ->lines.push_back(std::string(k_words[f->finding]) + " " + f->rule + " [" + f->section + "] " + f->key + " " +
                          std::to_string(f->line) + ": " + f->text);
}

// Shared by the rows for on_check and on_finding, which wrap it differently: "warning: " before it
// in one case, the rule, section and line in the other.
const char* const PNP_TEXT = "the INF does not set PnpLockdown=1 in [Version]; without it other programs may change "
                             "the driver's files after the install";

/* The C interface gives the rule and place to on_finding (information
 * too), and on_check, of older callers, what it always had. */
TEST(PackageCheck, CInterfaceGivesRulesToOnFindingAndOldCallersTheirOnCheck)
{
    const std::string ascii = sample_inf();
    // The two spaces before 14 are an empty key between its separators. The C interface gives an
    // empty string where the JSON has null.
    const std::string served = "info windows-served [Manufacturer]  14: the package serves Windows 10.0.22000 and "
                               "later on amd64";
    // Each row fills at most one of finding and check. Where callbacks_ex reaches as far as
    // on_finding, that callback gets everything and on_check nothing; otherwise on_check gets the
    // warnings and no information.
    struct c_case {
        const char* what;
        std::string inf;
        size_t callbacks_ex_size; /* 0: the options' own callbacks (a 1.0 caller) */
        const char* target;
        int warnings_are_errors;
        // The number of findings that refuse the package: errors, and warnings as well when they
        // count as errors. One warning gives 0 normally and 1 with warnings_are_errors; the row
        // with a malformed DriverVer and an unserved target gives 2, with its information line not
        // counted.
        int refusing;                     /* tavrin_check_package_ex's return */
        std::vector<std::string> finding; /* on_finding's */
        std::vector<std::string> check;   /* on_check's */
    } rows[] = {
        {"a 1.0 caller", without_line(ascii, "PnpLockdown"), 0, "", 0, 0, {}, {std::string("warning: ") + PNP_TEXT}},
        {"on_finding", without_line(ascii, "PnpLockdown"), sizeof(tavrin_callbacks_ex), "", 0, 0,
         {std::string("warning pnplockdown-missing [Version]  5: ") + PNP_TEXT}, {}},
        {"callbacks_ex that end before on_finding", without_line(ascii, "PnpLockdown"),
         offsetof(tavrin_callbacks_ex, on_finding), "", 0, 0, {}, {std::string("warning: ") + PNP_TEXT}},
        {"warnings as errors", without_line(ascii, "PnpLockdown"), sizeof(tavrin_callbacks_ex), "", 1, 1,
         {std::string("warning pnplockdown-missing [Version]  5: ") + PNP_TEXT}, {}},
        {"information and an error with its key", replaced(sample_from(".10.0...22000"), "12/20/2026,1.0.0.0", "28/12/2011"),
         sizeof(tavrin_callbacks_ex), "10.0.19045", 0, 2,
         {"error driverver-malformed [Version] DriverVer 11: the INF's DriverVer \"28/12/2011\" is not a date and "
          "version of the form mm/dd/yyyy,w.x.y.z",
          served,
          "error windows-unserved [Manufacturer]  14: no models section for amd64 applies to Windows 10.0.19045: the "
          "package serves Windows 10.0.22000 and later on amd64"},
         {}},
        {"information not to a 1.0 caller", sample_from(".10.0...22000"), 0, "none", 0, 0, {}, {}},
    };
    for (const c_case& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case e = prepare_case();
        write_package(e, {row.what, row.inf, SAMPLE_FILES, "", "", {}});
        const std::string inf = narrow(e.package) + "\\pkg.inf";
        // Two separate sinks, so a finding sent to the wrong callback lands in a list that the row
        // expects to be empty or different.
        c_findings old;
        c_full_findings full;
        tavrin_options o;
        tavrin_options_init(&o, sizeof o);
        o.inf_path = inf.c_str();
        o.target_windows = row.target;
        o.warnings_are_errors = row.warnings_are_errors;
        // Set in every row, also when callbacks_ex is given. Rows with a full callbacks_ex expect
        // old to stay empty, which shows that the options' own callbacks are then not called in
        // addition.
        o.callbacks.user = &old;
        o.callbacks.on_check = collect;
        // Declared outside the if because the options keep a pointer to it, which is used later by
        // tavrin_check_package_ex.
        tavrin_callbacks_ex ex;
        if (row.callbacks_ex_size != 0) {
            // The size passed here is what the library goes by when it reads the structure. A
            // smaller one stands for a caller compiled when the structure ended earlier.
            tavrin_callbacks_ex_init(&ex, row.callbacks_ex_size);
            ex.user = &full;
            // Set beside on_finding and with the same user pointer: if the library called both for
            // one finding, full would get a second line and the comparison would fail.
            ex.on_check = collect;
            // on_finding is filled in only when the declared size covers it. In the shorter case
            // findings have to arrive through on_check, and the user pointer is changed to old so
            // that they land in the list the row compares.
            if (row.callbacks_ex_size > offsetof(tavrin_callbacks_ex, on_finding))
                ex.on_finding = collect_full;
            else
                ex.user = &old;
            o.callbacks_ex = &ex;
        }
        EXPECT_EQ(row.refusing, tavrin_check_package_ex(&o));
        EXPECT_EQ(row.finding, full.lines);
        EXPECT_EQ(row.check, old.lines);
    }
}

// Starts from nothing and changes one condition at a time, restoring the one before, so each -1
// has a single cause. -1 means that no check took place, as opposed to 0 or more for the number of
// refusing findings.
TEST(PackageCheck, CInterfaceRefusesWhatItCannotCheck)
{
    e2e_case e = prepare_case();
    // Uses the sample as prepare_case leaves it; write_package is not called and would delete it.
    const std::string inf = narrow(e.package) + "\\tavrin_sample.inf";
    tavrin_options o;
    tavrin_options_init(&o, sizeof o);
    EXPECT_EQ(-1, tavrin_check_package_ex(NULL));
    EXPECT_EQ(-1, tavrin_check_package_ex(&o)) << "no INF";
    o.inf_path = inf.c_str();
    // The same options succeed once inf_path is set, which proves that the later -1 results come
    // from what is changed after this point.
    EXPECT_EQ(0, tavrin_check_package_ex(&o)) << "the sample";
    o.target_windows = "ten";
    EXPECT_EQ(-1, tavrin_check_package_ex(&o)) << "a target that is not a version";
    // A null target means none. It has to be undone here, or the next -1 could still be due to the
    // target.
    o.target_windows = NULL;
    // offsetof gives the size of a structure that ends just before inf_path. The pointer is still
    // set in memory, but by the declared size it is not part of the options and must not be used.
    o.size = offsetof(tavrin_options, inf_path);
    EXPECT_EQ(-1, tavrin_check_package_ex(&o)) << "options too small for inf_path";
    o.size = sizeof o;
    tavrin_callbacks_ex ex;
    // The same idea for the callbacks: the declared size stops before user. Without that member no
    // callback could be given its context, so the structure is refused as a whole.
    tavrin_callbacks_ex_init(&ex, offsetof(tavrin_callbacks_ex, user));
    o.callbacks_ex = &ex;
    EXPECT_EQ(-1, tavrin_check_package_ex(&o)) << "callbacks too small for user";
}

/* tavrin_install with the C options' warnings_are_errors and target. */
TEST(PackageCheck, CInterfaceRunTakesWarningsAsErrorsAndTheTarget)
{
    // The counterpart of WarningsAsErrorsAndTheTargetStopARun for tavrin_install: it shows that
    // the two options are passed on from the C structure to the run.
    const std::string ascii = sample_inf();
    struct run_case {
        const char* what;
        std::string inf;
        int warnings_are_errors;
        const char* target;
        // The expected problem also gives the other two expectations: TAVRIN_PROBLEM_NONE means a
        // return value of 1 and a started installer, anything else means 0 and no start. The
        // target "10" in the last row lacks its further parts and is a bad option, although the
        // INF itself is sound.
        int problem;
    } rows[] = {
        {"a warning", without_line(ascii, "PnpLockdown"), 0, NULL, TAVRIN_PROBLEM_NONE},
        {"a warning as an error", without_line(ascii, "PnpLockdown"), 1, NULL, TAVRIN_PROBLEM_PACKAGE_REFUSED},
        {"not served", sample_from(".10.0...22000"), 0, "10.0.19045", TAVRIN_PROBLEM_PACKAGE_REFUSED},
        {"a target that is not a version", ascii, 0, "10", TAVRIN_PROBLEM_BAD_OPTIONS},
    };
    for (const run_case& row : rows) {
        SCOPED_TRACE(row.what);
        e2e_case e = prepare_case();
        write_package(e, {row.what, row.inf, SAMPLE_FILES, "", "", {}});
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(e.dir, &fake));
        scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"send=080700;record=" + e.record);
        // Both strings are named because the options store only their c_str() pointers, which must
        // stay valid until tavrin_install returns.
        const std::string inf = narrow(e.package) + "\\pkg.inf", installer = narrow(fake);
        tavrin_options o;
        tavrin_options_init(&o, sizeof o);
        o.inf_path = inf.c_str();
        o.installer = installer.c_str();
        o.elevation = TAVRIN_ELEVATE_NEVER;
        o.warnings_are_errors = row.warnings_are_errors;
        o.target_windows = row.target;
        tavrin_outcome out;
        tavrin_outcome_init(&out, sizeof out);
        EXPECT_EQ(row.problem == TAVRIN_PROBLEM_NONE ? 1 : 0, tavrin_install(&o, &out)) << out.error;
        EXPECT_EQ(row.problem, out.problem) << out.error;
        // Holds for bad options as well as for a refused package: in neither case may the
        // installer have run.
        EXPECT_EQ(row.problem == TAVRIN_PROBLEM_NONE, file_exists(e.record)) << "started or not";
    }
}

} // namespace
