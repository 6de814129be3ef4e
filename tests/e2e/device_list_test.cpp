/*
 * The device list as an application and a script meet it, over devices
 * the test makes in its own prefix (Wine has no USB devices): a composite
 * device with its bus-reported name and one interface that Wine's own
 * class installer gives a driver from a package of the test's, and a
 * device without a driver; and one whose driver is described in its
 * device properties, as Windows describes every driver. tavrin_list_devices is bound from
 * tavrin_parent.dll by name; tavrin-install --list runs as a user would
 * run it. Wine's own devices are listed with the enumerator filter off.
 * The devices are removed again after each case.
 */
#include "e2e_support.h"
#include "program_run.h"

#include <tavrin/parent.h>

#include <gtest/gtest.h>

#include <initguid.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <string.h>

#include <map>
#include <stdexcept>

/* Documented in setupapi.h of the Windows SDK; MinGW's lacks it. */
extern "C" WINBOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY*, DEVPROPTYPE,
                                                   const BYTE*, DWORD, DWORD);

namespace {

typedef std::vector<std::string> ids;

// All four instance IDs contain VID_1209, by which made() picks them out of a listing. INTERFACE
// also contains MI_00 and is expected back as interface number 0 with PARENT as its parent.
const char* const PARENT = "USB\\VID_1209&PID_0001\\SN42";
const char* const INTERFACE = "USB\\VID_1209&PID_0001&MI_00\\6&1A2B&0&0000";
// No model in INF_TEXT names this device and SetUp installs nothing for it, so it stands for a
// device without a driver that is not composite either.
const char* const PLAIN = "USB\\VID_1209&PID_0002\\7";
/* A device whose driver Windows describes in its device properties, which
 * Wine leaves to whoever sets them: the test sets them as Windows would. */
const char* const DESCRIBED = "USB\\VID_1209&PID_0003\\9";

// The listing must keep this order, yet the command shows the second ID, the one without REV, as
// the main hardware ID and the first under "other ids".
const ids PARENT_HWIDS = {"USB\\VID_1209&PID_0001&REV_0100", "USB\\VID_1209&PID_0001"};
const ids PARENT_COMPAT = {"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\DevClass_00&SubClass_00", "USB\\DevClass_00",
                           "USB\\COMPOSITE"};
const ids INTERFACE_HWIDS = {"USB\\VID_1209&PID_0001&REV_0100&MI_00", "USB\\VID_1209&PID_0001&MI_00"};
const ids INTERFACE_COMPAT = {"USB\\Class_ff&SubClass_00&Prot_00", "USB\\Class_ff&SubClass_00", "USB\\Class_ff"};
const ids PLAIN_HWIDS = {"USB\\VID_1209&PID_0002&REV_0001", "USB\\VID_1209&PID_0002"};
// With a single hardware ID nothing is left over, so the command's text for this device has no
// "other ids" line.
const ids DESCRIBED_HWIDS = {"USB\\VID_1209&PID_0003"};

/* The interface's package: Wine's class installer takes it as Windows'
 * would, copies it into the INF folder and records it in the device's
 * driver key. */
const char* const INF_NAME = "tavrin_list_test.inf";
// One package serves two devices: the models name the hardware ID of INTERFACE and that of
// DESCRIBED. The values here come back in the expectations: DriverVer holds the date month first,
// so 05/01/2024 is listed as 2024-05-01, and the AddService name is the service of both devices. A
// change here has to be repeated in PEOPLE_LIST and JSON_LIST.
const char* const INF_TEXT =
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=USBDevice\r\n"
    "ClassGuid={88BAE032-5A81-49f0-BC3D-A4FF138216D6}\r\n"
    "Provider=%Provider%\r\n"
    "DriverVer=05/01/2024,1.2.3.4\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Provider%=Models,NTamd64\r\n"
    "\r\n"
    "[Models.NTamd64]\r\n"
    "%Interface%=Install,USB\\VID_1209&PID_0001&MI_00\r\n"
    "%Gadget%=Install,USB\\VID_1209&PID_0003\r\n"
    "\r\n"
    "[Install]\r\n"
    "\r\n"
    "[Install.Services]\r\n"
    "AddService=tavrin_list_test,0x00000002,Service\r\n"
    "\r\n"
    "[Service]\r\n"
    "ServiceType=1\r\n"
    "StartType=3\r\n"
    "ErrorControl=1\r\n"
    "ServiceBinary=%12%\\tavrin_list_test.sys\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Provider=\"Tavrin List Test\"\r\n"
    "Interface=\"Tavrin List Test Interface\"\r\n"
    "Gadget=\"Tavrin List Test Gadget\"\r\n";

// Builds the registry's multi-string form: every text ends in a NUL and one more NUL ends the
// list, so "A" and "BC" give six characters. An empty list gives a single NUL, a length of 1,
// which make_device takes as nothing to set.
std::wstring multi_sz(const ids& list)
{
    std::wstring out;
    for (const std::string& id : list)
        out += widen(id) + L'\0';
    return out + L'\0';
}

// A device that does not exist is passed over without a failure, because removal is tried only
// after a successful open. That lets make_device call this before creating a device, and TearDown
// call it after a SetUp that ended early.
void remove_device(const char* instance_id)
{
    HDEVINFO list = SetupDiCreateDeviceInfoList(NULL, NULL);
    SP_DEVINFO_DATA d;
    // SetupAPI checks cbSize to recognise the structure, so it has to be set before the first call
    // that takes it.
    d.cbSize = sizeof d;
    if (list != INVALID_HANDLE_VALUE && SetupDiOpenDeviceInfoW(list, widen(instance_id).c_str(), NULL, 0, &d)) {
        EXPECT_TRUE(SetupDiRemoveDevice(list, &d)) << instance_id << ": " << GetLastError();
    }
    SetupDiDestroyDeviceInfoList(list);
}

/* A USB device in the prefix, as the USB hub driver would report it. */
void make_device(const char* instance_id, const char* description, const ids& hardware, const ids& compatible,
                 const wchar_t* bus_description)
{
    GUID usb = GUID_DEVCLASS_USB;
    remove_device(instance_id); /* left over from an aborted run */
    HDEVINFO list = SetupDiCreateDeviceInfoList(&usb, NULL);
    // A fatal assertion leaves only this helper, not the caller, and needs a function that returns
    // void.
    ASSERT_NE(INVALID_HANDLE_VALUE, list);
    SP_DEVINFO_DATA d;
    d.cbSize = sizeof d;
    // Without the flag that generates an ID, the name is taken as the full instance ID, so the
    // device gets exactly the ID that the tests look for.
    EXPECT_TRUE(SetupDiCreateDeviceInfoW(list, widen(instance_id).c_str(), &usb, widen(description).c_str(), NULL,
                                         0, &d))
        << GetLastError();
    // Until it is registered the device belongs to this list alone and would vanish when the list
    // is destroyed. Registering makes it last, so that other lists, the DLL and the command can
    // find it, and it is also why it must be removed explicitly.
    EXPECT_TRUE(SetupDiRegisterDeviceInfo(list, &d, 0, NULL, NULL, NULL)) << GetLastError();
    const std::pair<DWORD, std::wstring> properties[] = {{SPDRP_HARDWAREID, multi_sz(hardware)},
                                                         {SPDRP_COMPATIBLEIDS, multi_sz(compatible)}};
    for (const auto& p : properties) {
        // A length of 1 is the lone NUL of an empty list. The property is then left unset, as for
        // the compatible IDs of PLAIN, which must be listed as an empty list.
        if (p.second.size() > 1) {
            EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyW(list, &d, p.first, (const BYTE*)p.second.data(),
                                                          (DWORD)(p.second.size() * sizeof(wchar_t))))
                << GetLastError();
        }
    }
    // NULL leaves the property out altogether, and the listing is expected to give an empty bus
    // description.
    if (bus_description != NULL) {
        // The size is in bytes and includes the terminator: "Tavrin Widget" has 13 characters, so
        // 14 times 2 gives 28 bytes.
        EXPECT_TRUE(SetupDiSetDevicePropertyW(list, &d, &DEVPKEY_Device_BusReportedDeviceDesc, DEVPROP_TYPE_STRING,
                                              (const BYTE*)bus_description,
                                              (DWORD)((wcslen(bus_description) + 1) * sizeof(wchar_t)), 0))
            << GetLastError();
    }
    SetupDiDestroyDeviceInfoList(list);
}

/* The device gets the best driver of the INF through the class
 * installer, as Windows installs one. */
void install_driver(const char* instance_id, const std::wstring& inf)
{
    // The device must exist already with its hardware IDs, since the driver is found by matching
    // them against the INF's models. The steps build on each other: name the INF, build the list
    // of matching drivers, select the best one, install the selected one.
    HDEVINFO list = SetupDiCreateDeviceInfoList(NULL, NULL);
    SP_DEVINFO_DATA d;
    d.cbSize = sizeof d;
    ASSERT_TRUE(SetupDiOpenDeviceInfoW(list, widen(instance_id).c_str(), NULL, 0, &d)) << GetLastError();
    SP_DEVINSTALL_PARAMS_W params;
    params.cbSize = sizeof params;
    // The current parameters are read first, so that writing them back changes just the path and
    // the one flag added below.
    EXPECT_TRUE(SetupDiGetDeviceInstallParamsW(list, &d, &params));
    wcsncpy(params.DriverPath, inf.c_str(), MAX_PATH - 1);
    // With this flag DriverPath names a single INF file to search. Without it the path would be
    // taken as a directory, and the package would not be found.
    params.Flags |= DI_ENUMSINGLEINF;
    EXPECT_TRUE(SetupDiSetDeviceInstallParamsW(list, &d, &params));
    // A compatible driver list holds only drivers whose models match the device's hardware or
    // compatible IDs.
    EXPECT_TRUE(SetupDiBuildDriverInfoList(list, &d, SPDIT_COMPATDRIVER)) << GetLastError();
    // The selection has to come before the installation, because DIF_INSTALLDEVICE works with the
    // driver selected in the list.
    EXPECT_TRUE(SetupDiCallClassInstaller(DIF_SELECTBESTCOMPATDRV, list, &d)) << GetLastError();
    EXPECT_TRUE(SetupDiCallClassInstaller(DIF_INSTALLDEVICE, list, &d)) << GetLastError();
    SetupDiDestroyDeviceInfoList(list);
}

// The size is in bytes, and for a string it has to include the terminating NUL. A failure is
// reported but does not stop the caller.
void set_property(HDEVINFO list, SP_DEVINFO_DATA* d, const DEVPROPKEY& key, DEVPROPTYPE type, const void* data,
                  size_t size)
{
    EXPECT_TRUE(SetupDiSetDevicePropertyW(list, d, &key, type, (const BYTE*)data, (DWORD)size, 0)) << GetLastError();
}

/* The driver's properties, which Windows keeps for an installed device. */
void describe_driver(const char* instance_id)
{
    // The INF name, provider, version and date set here all differ from what the package gives, so
    // a listing that took them from the driver key or the INF would be noticed. Description, class
    // and service are not set and still come from the installation.
    HDEVINFO list = SetupDiCreateDeviceInfoList(NULL, NULL);
    SP_DEVINFO_DATA d;
    d.cbSize = sizeof d;
    ASSERT_TRUE(SetupDiOpenDeviceInfoW(list, widen(instance_id).c_str(), NULL, 0, &d)) << GetLastError();
    const std::pair<const DEVPROPKEY*, const wchar_t*> texts[] = {
        {&DEVPKEY_Device_DriverInfPath, L"oem42.inf"},
        {&DEVPKEY_Device_DriverProvider, L"Tavrin Properties"},
        {&DEVPKEY_Device_DriverVersion, L"9.8.7.6"},
    };
    for (const auto& t : texts)
        set_property(list, &d, *t.first, DEVPROP_TYPE_STRING, t.second, (wcslen(t.second) + 1) * sizeof(wchar_t));
    // The structure starts zeroed, so the time of day is midnight and the date alone counts. The
    // day of the week may stay 0, since the conversion ignores it.
    SYSTEMTIME date = {};
    date.wYear = 2023;
    date.wMonth = 12;
    date.wDay = 31;
    FILETIME time;
    ASSERT_TRUE(SystemTimeToFileTime(&date, &time));
    set_property(list, &d, DEVPKEY_Device_DriverDate, DEVPROP_TYPE_FILETIME, &time, sizeof time);
    SetupDiDestroyDeviceInfoList(list);
}

/* The INF name the device's driver key records: Wine copies the package
 * under its own name, or as oemN.inf when an INF of that name and other
 * content is there already. "" when there is none. */
std::string recorded_inf(const char* instance_id)
{
    HDEVINFO list = SetupDiCreateDeviceInfoList(NULL, NULL);
    SP_DEVINFO_DATA d;
    d.cbSize = sizeof d;
    std::string name;
    if (SetupDiOpenDeviceInfoW(list, widen(instance_id).c_str(), NULL, 0, &d)) {
        // DIREG_DRV asks for the device's driver key. For a device without one the call gives
        // INVALID_HANDLE_VALUE, not NULL, and the name stays empty.
        HKEY key = SetupDiOpenDevRegKey(list, &d, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        wchar_t value[MAX_PATH] = L"";
        // One character is held back from the size offered. The buffer starts zeroed, so the text
        // is terminated even if the stored value has no NUL of its own.
        DWORD size = sizeof value - sizeof(wchar_t);
        if (key != INVALID_HANDLE_VALUE) {
            if (RegQueryValueExW(key, L"InfPath", NULL, NULL, (BYTE*)value, &size) == ERROR_SUCCESS)
                name = narrow(value);
            RegCloseKey(key);
        }
    }
    SetupDiDestroyDeviceInfoList(list);
    return name;
}

/* The copy in the system's INF folder and its precompiled form. */
void remove_inf_copy(const std::string& name)
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    // The last four characters, the extension, are cut off so that both file names can be built
    // from one base: oem3.inf becomes oem3, then oem3.inf and oem3.pnf.
    const std::wstring base = std::wstring(windows) + L"\\inf\\" + widen(name.substr(0, name.size() - 4));
    // The results are not checked, because a copy without a precompiled form is no failure.
    DeleteFileW((base + L".inf").c_str());
    DeleteFileW((base + L".pnf").c_str());
}

/* text with every %INF% replaced by name. */
std::string with_inf(std::string text, const std::string& name)
{
    // The 5 is the length of the placeholder. The search goes on from the place just replaced, so
    // the name must not contain the placeholder itself, or the loop would not end.
    for (size_t at = text.find("%INF%"); at != std::string::npos; at = text.find("%INF%", at))
        text.replace(at, 5, name);
    return text;
}

/* The DLL's device calls, bound by name as any language would. */
struct device_api {
    // The pointers stay NULL until bind fills them. Their types are written out by hand, so they
    // have to follow any change to the declarations in tavrin/parent.h; the compiler cannot
    // compare them with what GetProcAddress returns.
    HMODULE module = NULL;
    void (*options_init)(tavrin_device_list_options*, size_t) = NULL;
    int (*list)(const tavrin_device_list_options*, int (*)(void*, const tavrin_device*), void*) = NULL;
};

// The function type is deduced from the field passed in, so the field decides how the export is
// called. The cast goes through a plain function pointer because compilers may warn about a direct
// cast between unrelated function types. A missing export leaves NULL and a failure naming it.
template <typename F> void bind(HMODULE module, const char* name, F* f)
{
    *f = reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
    EXPECT_TRUE(*f != NULL) << name;
}

/* One device as the callback saw it, its texts copied. */
struct seen_device {
    // The texts are copied into strings so that a test can look at them after the listing call has
    // returned. The size is kept to compare it with the size of tavrin_device that this test was
    // compiled with.
    size_t size;
    std::string instance_id;
    ids hardware_ids, compatible_ids;
    std::string description, bus_description, manufacturer, device_class;
    int present, has_driver;
    std::string inf, provider, version, date, service;
    int status_known;
    unsigned long problem;
    std::string problem_text, parent_id;
    int interface_number;
    size_t interface_count;
};

// Reads one entry past the count, so the array must have a closing NULL even when it is empty:
// with a count of 0 the list must still point to a single NULL.
ids copy_list(const char* const* list, size_t count)
{
    ids out;
    for (size_t i = 0; i < count; i++)
        out.push_back(list[i]);
    EXPECT_EQ(nullptr, list[count]) << "the list ends in NULL";
    return out;
}

// Carries data both ways through the call's context pointer: on_device appends to the devices, and
// reads stop_after to decide whether to go on.
struct listing {
    std::vector<seen_device> devices;
    int stop_after = 0; /* 0: never */
};

int on_device(void* context, const tavrin_device* d)
{
    // The context is the address of the listing handed to the call along with this callback;
    // passing anything else with on_device would be undefined behaviour.
    listing* l = (listing*)context;
    seen_device s;
    s.size = d->size;
    // Building a string from NULL is not allowed, so this copy relies on every text being
    // non-NULL. A missing value is expected as an empty text, which is also what the tests compare
    // with.
    s.instance_id = d->instance_id;
    s.hardware_ids = copy_list(d->hardware_ids, d->hardware_id_count);
    s.compatible_ids = copy_list(d->compatible_ids, d->compatible_id_count);
    s.description = d->description;
    s.bus_description = d->bus_description;
    s.manufacturer = d->manufacturer;
    s.device_class = d->device_class;
    s.present = d->present;
    s.has_driver = d->has_driver;
    s.inf = d->driver_inf;
    s.provider = d->driver_provider;
    s.version = d->driver_version;
    s.date = d->driver_date;
    s.service = d->service;
    s.status_known = d->status_known;
    s.problem = d->problem;
    s.problem_text = d->problem_text;
    s.parent_id = d->parent_id;
    s.interface_number = d->interface_number;
    s.interface_count = d->interface_count;
    l->devices.push_back(s);
    // A value other than 0 ends the list. With stop_after 1 the first device is stored, the size
    // reaches 1 and the callback returns 1; with 0 it returns 0 for every device.
    return l->stop_after != 0 && (int)l->devices.size() >= l->stop_after ? 1 : 0;
}

class DeviceListing : public testing::Test {
protected:
    // The order matters: the devices must exist before a driver can be installed on them, the INF
    // must be written before it is installed, and the recorded INF name can be read only after
    // that. If a fatal check fails here, the test body is skipped but TearDown still runs.
    void SetUp() override
    {
        case_ = prepare_case();
        const std::wstring dll = case_.dir + L"\\tavrin_parent.dll";
        ASSERT_TRUE(CopyFileW((bin_dir() + L"tavrin_parent.dll").c_str(), dll.c_str(), FALSE));
        api_.module = LoadLibraryW(dll.c_str());
        ASSERT_NE(nullptr, api_.module) << GetLastError();
        bind(api_.module, "tavrin_device_list_options_init", &api_.options_init);
        bind(api_.module, "tavrin_list_devices", &api_.list);
        // Both functions are called through these pointers in the tests, so a missing one stops
        // the setup before any device is made.
        ASSERT_TRUE(api_.list != NULL && api_.options_init != NULL);

        // The tests read the result of made() by index and expect the devices in this order: the
        // composite device, its interface, the one without a driver and the one described by
        // properties.
        make_device(PARENT, "USB Composite Device", PARENT_HWIDS, PARENT_COMPAT, L"Tavrin Widget");
        make_device(INTERFACE, "USB Device", INTERFACE_HWIDS, INTERFACE_COMPAT, NULL);
        make_device(PLAIN, "Unknown USB Device", PLAIN_HWIDS, {}, NULL);
        make_device(DESCRIBED, "USB Device", DESCRIBED_HWIDS, {}, NULL);
        const std::wstring inf = case_.dir + L"\\" + widen(INF_NAME);
        write_text_file(inf, INF_TEXT);
        install_driver(INTERFACE, inf);
        install_driver(DESCRIBED, inf);
        describe_driver(DESCRIBED);
        inf_ = recorded_inf(INTERFACE);
        ASSERT_GT(inf_.size(), 4u) << "the driver key records the INF";
        // Both devices got their driver from the same file, so the second installation must not
        // have produced another copy under a new name; TearDown removes just this one.
        EXPECT_EQ(inf_, recorded_inf(DESCRIBED));
    }
    // Has to cope with a setup that stopped halfway: devices that were never made are passed over,
    // an empty INF name means no copy to remove, and a NULL module is not freed.
    void TearDown() override
    {
        for (const char* id : {INTERFACE, PARENT, PLAIN, DESCRIBED})
            remove_device(id);
        if (!inf_.empty())
            remove_inf_copy(inf_);
        if (api_.module != NULL)
            FreeLibrary(api_.module);
    }

    /* The devices listed with these options; the call's result in *result. */
    listing list(int all, const char* enumerator, int* result, int stop_after = 0)
    {
        // The init function fills in the size and the defaults, so it must run before the fields
        // are set, or it would overwrite them.
        tavrin_device_list_options o;
        api_.options_init(&o, sizeof o);
        o.all = all;
        o.enumerator = enumerator;
        listing l;
        l.stop_after = stop_after;
        // An error code that the call would not leave by itself. A test that then finds
        // ERROR_SUCCESS knows that the call set it, not that it was there before.
        SetLastError(0xDEAD);
        *result = api_.list(&o, on_device, &l);
        return l;
    }

    e2e_case case_;
    device_api api_;
    std::string inf_; /* the name the package's copy got */
};

/* The devices this test made, in the order listed. */
std::vector<seen_device> made(const listing& l)
{
    // The order of the listing is kept, and devices that belong to Wine itself are dropped, so the
    // tests can use fixed indexes and counts even when every enumerator is listed.
    std::vector<seen_device> out;
    for (const seen_device& d : l.devices)
        if (d.instance_id.find("VID_1209") != std::string::npos)
            out.push_back(d);
    return out;
}

TEST_F(DeviceListing, EveryUsbDeviceWithItsIdsDriverAndInterfaces)
{
    // The devices made here count as present, so both settings must give the same four with the
    // same contents.
    for (int all : {0, 1}) {
        SCOPED_TRACE(all ? "with the ones not present" : "present only");
        int result = 0;
        const listing l = list(all, NULL, &result);
        // On success the call returns the number of devices it passed to the callback.
        EXPECT_EQ((int)l.devices.size(), result);
        EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());
        // Without an enumerator in the options the list is limited to USB, so each instance ID has
        // to begin with that name.
        for (const seen_device& d : l.devices)
            EXPECT_EQ(0, d.instance_id.compare(0, 4, "USB\\")) << d.instance_id;
        const std::vector<seen_device> ours = made(l);
        // A fatal check, because the four indexes used below would otherwise reach past the end.
        ASSERT_EQ(4u, ours.size());

        const seen_device& parent = ours[0];
        EXPECT_EQ(sizeof(tavrin_device), parent.size);
        EXPECT_EQ(PARENT, parent.instance_id);
        EXPECT_EQ(PARENT_HWIDS, parent.hardware_ids);
        EXPECT_EQ(PARENT_COMPAT, parent.compatible_ids);
        EXPECT_EQ("USB Composite Device", parent.description);
        EXPECT_EQ("Tavrin Widget", parent.bus_description);
        EXPECT_EQ(1, parent.present);
        EXPECT_EQ(0, parent.has_driver);
        // Joining the five texts checks them together: the result is empty only if each of them
        // is.
        EXPECT_EQ("", parent.inf + parent.provider + parent.version + parent.date + parent.service);
        EXPECT_EQ(1, parent.status_known);
        EXPECT_EQ(0ul, parent.problem);
        EXPECT_EQ("none", parent.problem_text);
        EXPECT_EQ("", parent.parent_id);
        // A device that is not an interface has the number -1, since 0 is a valid interface
        // number, the one that MI_00 stands for.
        EXPECT_EQ(-1, parent.interface_number);
        EXPECT_EQ(1u, parent.interface_count);

        const seen_device& function = ours[1];
        EXPECT_EQ(INTERFACE, function.instance_id);
        EXPECT_EQ(INTERFACE_HWIDS, function.hardware_ids);
        EXPECT_EQ(INTERFACE_COMPAT, function.compatible_ids);
        // The device was created as "USB Device" in the USB class. Installing the driver replaced
        // the description with the model's text from the INF and the class with the INF's own,
        // USBDevice.
        EXPECT_EQ("Tavrin List Test Interface", function.description);
        EXPECT_EQ("", function.bus_description);
        EXPECT_EQ("USBDevice", function.device_class);
        EXPECT_EQ(1, function.has_driver);
        // Compared with the name read from the driver key, not with INF_NAME, because the copy may
        // have been given another name.
        EXPECT_EQ(inf_, function.inf);
        EXPECT_EQ("Tavrin List Test", function.provider);
        EXPECT_EQ("1.2.3.4", function.version);
        EXPECT_EQ("2024-05-01", function.date);
        EXPECT_EQ("tavrin_list_test", function.service);
        EXPECT_EQ("none", function.problem_text);
        EXPECT_EQ(PARENT, function.parent_id);
        EXPECT_EQ(0, function.interface_number);
        EXPECT_EQ(0u, function.interface_count);

        const seen_device& plain = ours[2];
        EXPECT_EQ(PLAIN, plain.instance_id);
        EXPECT_EQ(PLAIN_HWIDS, plain.hardware_ids);
        EXPECT_EQ(ids(), plain.compatible_ids);
        EXPECT_EQ("Unknown USB Device", plain.description);
        EXPECT_EQ("", plain.bus_description);
        EXPECT_EQ(0, plain.has_driver);
        EXPECT_EQ("", plain.parent_id);
        EXPECT_EQ(-1, plain.interface_number);
        EXPECT_EQ(0u, plain.interface_count);

        /* The device properties win over the driver key and the INF. */
        const seen_device& described = ours[3];
        EXPECT_EQ(DESCRIBED, described.instance_id);
        // describe_driver sets no description, so this text still comes from the INF's model,
        // while the four driver values below come from the properties.
        EXPECT_EQ("Tavrin List Test Gadget", described.description);
        EXPECT_EQ(1, described.has_driver);
        EXPECT_EQ("oem42.inf", described.inf);
        EXPECT_EQ("Tavrin Properties", described.provider);
        EXPECT_EQ("9.8.7.6", described.version);
        EXPECT_EQ("2023-12-31", described.date);
    }
}

TEST_F(DeviceListing, OtherEnumeratorsAndWinesOwnDevices)
{
    int result = 0;
    /* Every device of the machine: Wine's own bus drivers, with the
     * driver their key records, beside the USB devices made here. */
    const listing every = list(0, "*", &result);
    EXPECT_EQ((int)every.devices.size(), result);
    EXPECT_EQ(4u, made(every).size());
    // The loop would also pass if the device were missing, so the flag records that it was really
    // met.
    bool winebus = false;
    for (const seen_device& d : every.devices)
        if (d.instance_id == "ROOT\\WINE\\WINEBUS") {
            winebus = true;
            EXPECT_EQ(ids{"root\\winebus"}, d.hardware_ids);
            EXPECT_EQ("winebus", d.service);
            EXPECT_EQ("System", d.device_class);
            EXPECT_EQ(1, d.has_driver);
            EXPECT_EQ("winebus.inf", d.inf);
            EXPECT_EQ("none", d.problem_text);
        }
    EXPECT_TRUE(winebus) << "Wine's HID bus is among every device";

    const listing hid = list(0, "HID", &result);
    EXPECT_EQ((int)hid.devices.size(), result);
    for (const seen_device& d : hid.devices)
        EXPECT_EQ(0, d.instance_id.compare(0, 4, "HID\\")) << d.instance_id;
    // Strictly fewer, because the full list contains at least the four USB devices, which the HID
    // list must not.
    EXPECT_LT(hid.devices.size(), every.devices.size());

    // An unknown enumerator is an empty result, not a refused call, so the return value is 0 and
    // not -1.
    const listing none = list(0, "NO_SUCH_BUS", &result);
    EXPECT_EQ(0, result) << "an enumerator nobody knows has no devices";
    EXPECT_TRUE(none.devices.empty());
}

TEST_F(DeviceListing, TheCallbackEndsTheListAndBadCallsAreRefused)
{
    int result = 0;
    const listing one = list(0, NULL, &result, 1);
    // The device at which the callback ended the list is counted, and ending it early is not an
    // error.
    EXPECT_EQ(1, result);
    EXPECT_EQ(1u, one.devices.size());

    tavrin_device_list_options o;
    api_.options_init(&o, sizeof o);
    EXPECT_EQ(sizeof o, o.size);
    EXPECT_EQ(0, o.all);
    EXPECT_EQ(nullptr, o.enumerator);
    listing l;
    tavrin_device_list_options small = o;
    // The size claims a structure that stops just before the enumerator field, so the call cannot
    // read that field and has to refuse the options.
    small.size = offsetof(tavrin_device_list_options, enumerator);
    tavrin_device_list_options not_utf8 = o;
    // The byte 0xFF never occurs in UTF-8, so the text cannot be converted.
    not_utf8.enumerator = "US\xff";
    // Each row has one thing wrong and the rest valid, so a refusal can be put down to that one
    // cause.
    const struct {
        const char* what;
        const tavrin_device_list_options* options;
        int (*callback)(void*, const tavrin_device*);
    } refused[] = {
        {"no options", NULL, on_device},
        {"options too small for enumerator", &small, on_device},
        {"no callback", &o, NULL},
        {"an enumerator that is not UTF-8", &not_utf8, on_device},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        // Cleared before each call, so the error code has to come from this call and not from the
        // row before.
        SetLastError(0);
        EXPECT_EQ(-1, api_.list(r.options, r.callback, &l));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    }
    // All the rows share this listing, so its being empty shows that no refused call reached the
    // callback.
    EXPECT_TRUE(l.devices.empty());
    /* The init function stays inside the size given. */
    unsigned char bytes[sizeof o + 8];
    // The buffer is filled with a marker and init is told that it has room for one size_t. In a
    // 64-bit build that is 8 bytes, so the byte at index 8 must still hold the marker afterwards.
    memset(bytes, 0xAB, sizeof bytes);
    api_.options_init((tavrin_device_list_options*)bytes, sizeof(size_t));
    EXPECT_EQ(0xAB, bytes[sizeof(size_t)]);
}

// Ignores both arguments, so it can be used with a NULL context.
int throw_at_first(void*, const tavrin_device*)
{
    throw std::runtime_error("a C++ caller's callback failed");
}

TEST_F(DeviceListing, TheStaticLibraryTellsACallbackThatThrew)
{
    /* The static library, as a C++ application links it: an exception
     * from the callback ends the list and does not cross the C call. */
    tavrin_device_list_options o;
    tavrin_device_list_options_init(&o, sizeof o);
    SetLastError(0);
    // The return value is -1 as for refused options; the last error is what tells the two cases
    // apart.
    EXPECT_EQ(-1, tavrin_list_devices(&o, throw_at_first, NULL));
    EXPECT_EQ(574u, GetLastError()) << "ERROR_UNHANDLED_EXCEPTION";
    // A normal listing straight afterwards shows that the exception left nothing behind that would
    // disturb the next call. The total of 4 also means that there are no USB devices besides the
    // ones made here.
    listing l;
    EXPECT_EQ(4, tavrin_list_devices(&o, on_device, &l));
    EXPECT_EQ(4u, made(l).size());
}

/* Every "ms":N of a JSON Lines text as "ms":0. */
std::string without_times(std::string text)
{
    // The 5 is the length of the key with its quotes and colon. The key stays in the text after
    // the replacement, so the search has to start one character further on or it would find the
    // same place forever. For example "ms":137 becomes "ms":0, which makes the output comparable.
    for (size_t at = text.find("\"ms\":"); at != std::string::npos; at = text.find("\"ms\":", at + 1)) {
        size_t digits = at + 5;
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            end++;
        text.replace(digits, end - digits, "0");
    }
    return text;
}

// The interface stands below its parent, indented by two more spaces, and not as an entry of its
// own at the left. A heading shows the main hardware ID with the bus-reported name, or the
// description when there is none; so only the composite device has a separate description line.
// Values that are missing, such as its class, get no line, but a missing driver is written as
// "none". The closing count line is added by each test case.
const char* const PEOPLE_LIST =
    "USB\\VID_1209&PID_0001  Tavrin Widget\r\n"
    "  instance    USB\\VID_1209&PID_0001\\SN42\r\n"
    "  other ids   USB\\VID_1209&PID_0001&REV_0100\r\n"
    "  compatible  USB\\DevClass_00&SubClass_00&Prot_00  USB\\DevClass_00&SubClass_00\r\n"
    "              USB\\DevClass_00  USB\\COMPOSITE\r\n"
    "  description USB Composite Device\r\n"
    "  driver      none\r\n"
    "  problem     none\r\n"
    "  interfaces  1 (below)\r\n"
    "\r\n"
    "  USB\\VID_1209&PID_0001&MI_00  Tavrin List Test Interface\r\n"
    "    instance    USB\\VID_1209&PID_0001&MI_00\\6&1A2B&0&0000\r\n"
    "    other ids   USB\\VID_1209&PID_0001&REV_0100&MI_00\r\n"
    "    compatible  USB\\Class_ff&SubClass_00&Prot_00  USB\\Class_ff&SubClass_00\r\n"
    "                USB\\Class_ff\r\n"
    "    class       USBDevice\r\n"
    "    driver      %INF%, Tavrin List Test, 1.2.3.4, 2024-05-01\r\n"
    "    service     tavrin_list_test\r\n"
    "    problem     none\r\n"
    "\r\n"
    "USB\\VID_1209&PID_0002  Unknown USB Device\r\n"
    "  instance    USB\\VID_1209&PID_0002\\7\r\n"
    "  other ids   USB\\VID_1209&PID_0002&REV_0001\r\n"
    "  driver      none\r\n"
    "  problem     none\r\n"
    "\r\n"
    "USB\\VID_1209&PID_0003  Tavrin List Test Gadget\r\n"
    "  instance    USB\\VID_1209&PID_0003\\9\r\n"
    "  class       USBDevice\r\n"
    "  driver      oem42.inf, Tavrin Properties, 9.8.7.6, 2023-12-31\r\n"
    "  service     tavrin_list_test\r\n"
    "  problem     none\r\n"
    "\r\n";

// Each backslash of an ID appears four times in this source, doubled once for JSON and once more
// for C++. A missing text is null here, where the C structure has an empty string, and an
// interface number of -1 is null as well. The interface is a line of its own after its parent, and
// lines end in a plain newline, unlike the list for people.
const char* const JSON_LIST =
    "{\"type\":\"device\",\"ms\":0,\"instance_id\":\"USB\\\\VID_1209&PID_0001\\\\SN42\","
    "\"hardware_id\":\"USB\\\\VID_1209&PID_0001\","
    "\"hardware_ids\":[\"USB\\\\VID_1209&PID_0001&REV_0100\",\"USB\\\\VID_1209&PID_0001\"],"
    "\"compatible_ids\":[\"USB\\\\DevClass_00&SubClass_00&Prot_00\",\"USB\\\\DevClass_00&SubClass_00\","
    "\"USB\\\\DevClass_00\",\"USB\\\\COMPOSITE\"],\"description\":\"USB Composite Device\","
    "\"bus_description\":\"Tavrin Widget\",\"manufacturer\":null,\"class\":null,\"present\":true,"
    "\"has_driver\":false,\"driver_inf\":null,\"driver_provider\":null,\"driver_version\":null,"
    "\"driver_date\":null,\"service\":null,\"problem_code\":0,\"problem_text\":\"none\",\"parent\":null,"
    "\"interface\":null,\"interfaces\":1}\n"
    "{\"type\":\"device\",\"ms\":0,\"instance_id\":\"USB\\\\VID_1209&PID_0001&MI_00\\\\6&1A2B&0&0000\","
    "\"hardware_id\":\"USB\\\\VID_1209&PID_0001&MI_00\","
    "\"hardware_ids\":[\"USB\\\\VID_1209&PID_0001&REV_0100&MI_00\",\"USB\\\\VID_1209&PID_0001&MI_00\"],"
    "\"compatible_ids\":[\"USB\\\\Class_ff&SubClass_00&Prot_00\",\"USB\\\\Class_ff&SubClass_00\","
    "\"USB\\\\Class_ff\"],\"description\":\"Tavrin List Test Interface\",\"bus_description\":null,"
    "\"manufacturer\":null,\"class\":\"USBDevice\",\"present\":true,\"has_driver\":true,"
    "\"driver_inf\":\"%INF%\",\"driver_provider\":\"Tavrin List Test\","
    "\"driver_version\":\"1.2.3.4\",\"driver_date\":\"2024-05-01\",\"service\":\"tavrin_list_test\","
    "\"problem_code\":0,\"problem_text\":\"none\",\"parent\":\"USB\\\\VID_1209&PID_0001\\\\SN42\","
    "\"interface\":0,\"interfaces\":0}\n"
    "{\"type\":\"device\",\"ms\":0,\"instance_id\":\"USB\\\\VID_1209&PID_0002\\\\7\","
    "\"hardware_id\":\"USB\\\\VID_1209&PID_0002\","
    "\"hardware_ids\":[\"USB\\\\VID_1209&PID_0002&REV_0001\",\"USB\\\\VID_1209&PID_0002\"],"
    "\"compatible_ids\":[],\"description\":\"Unknown USB Device\",\"bus_description\":null,"
    "\"manufacturer\":null,\"class\":null,\"present\":true,\"has_driver\":false,\"driver_inf\":null,"
    "\"driver_provider\":null,\"driver_version\":null,\"driver_date\":null,\"service\":null,"
    "\"problem_code\":0,\"problem_text\":\"none\",\"parent\":null,\"interface\":null,\"interfaces\":0}\n"
    "{\"type\":\"device\",\"ms\":0,\"instance_id\":\"USB\\\\VID_1209&PID_0003\\\\9\","
    "\"hardware_id\":\"USB\\\\VID_1209&PID_0003\",\"hardware_ids\":[\"USB\\\\VID_1209&PID_0003\"],"
    "\"compatible_ids\":[],\"description\":\"Tavrin List Test Gadget\",\"bus_description\":null,"
    "\"manufacturer\":null,\"class\":\"USBDevice\",\"present\":true,\"has_driver\":true,"
    "\"driver_inf\":\"oem42.inf\",\"driver_provider\":\"Tavrin Properties\",\"driver_version\":\"9.8.7.6\","
    "\"driver_date\":\"2023-12-31\",\"service\":\"tavrin_list_test\",\"problem_code\":0,"
    "\"problem_text\":\"none\",\"parent\":null,\"interface\":null,\"interfaces\":0}\n";

TEST_F(DeviceListing, TheCommandListsThemForPeopleAndAsJsonLines)
{
    const std::wstring command = place_command(case_);
    // The --all cases list the same devices, since all of them are present, and differ only in the
    // closing line. The last case gives the options in another order, which must make no
    // difference.
    const struct {
        const wchar_t* args;
        std::string out;
    } cases[] = {
        {L"--list", std::string(PEOPLE_LIST) + "4 USB devices attached.\r\n"},
        {L"--list --all", std::string(PEOPLE_LIST) + "4 USB devices attached or remembered.\r\n"},
        {L"--list --json", std::string(JSON_LIST) + "{\"type\":\"summary\",\"ms\":0,\"ok\":true,"
                                                    "\"outcome\":\"listed\",\"devices\":4,\"all\":false,"
                                                    "\"exit_code\":0}\n"},
        {L"--json --all --list", std::string(JSON_LIST) + "{\"type\":\"summary\",\"ms\":0,\"ok\":true,"
                                                          "\"outcome\":\"listed\",\"devices\":4,\"all\":true,"
                                                          "\"exit_code\":0}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.args));
        const program_run r = run_program(command, c.args, case_.dir, {});
        EXPECT_EQ(0u, r.exit_code);
        // The INF name is filled into the expected text and the times are blanked in the actual
        // one. The list for people contains no times, so it passes through unchanged.
        EXPECT_EQ(with_inf(c.out, inf_), without_times(r.out));
        // Nothing may be written to the error stream, so a script that reads only the output
        // misses nothing.
        EXPECT_EQ("", r.err);
    }
}

} // namespace
