/*
 * The bench's device set, generated the same way every time: device k
 * (PID B0kk, k from 0) is a composite device when k % 4 == 3, with three
 * interfaces after it, else a single device; a node's driver comes from a
 * small table by its kind and number. Each node is made with
 * SetupDiCreateDeviceInfoW and SetupDiRegisterDeviceInfo, its ids set as
 * registry properties, the bus-reported name as a device property, and
 * its driver key written with the values Windows writes.
 */
#include "bench_devices.h"

#include "base/owned_handles.h"

#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>
#include <stdio.h>

#include <vector>

/* Documented in setupapi.h of the Windows SDK; MinGW's lacks it. */
extern "C" WINBOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY*, DEVPROPTYPE,
                                                   const BYTE*, DWORD, DWORD);

namespace tavrin {

namespace {

/* A driver as its driver key records it; the date as month-day-year. */
struct driver_record {
    const wchar_t* inf;
    const wchar_t* provider;
    const wchar_t* version;
    const wchar_t* date;
};

const driver_record GENERIC_COMPOSITE = {L"usb.inf", L"Microsoft", L"10.0.19041.3636", L"6-21-2006"};
const driver_record WINUSB = {L"winusb.inf", L"Microsoft", L"10.0.19041.3636", L"6-21-2006"};
const driver_record VENDOR = {L"oem12.inf", L"Tavrin Bench", L"1.2.3.4", L"5-1-2024"};

const int COMPOSITE_EVERY = 4;   /* device k is composite when k % 4 == 3 */
const int INTERFACES_EACH = 3;

struct bench_node {
    std::wstring instance_id;
    bool composite;  /* a composite device's own node */
    bool interface;  /* one of its interfaces */
    std::vector<std::wstring> hardware_ids, compatible_ids;
    std::wstring description, bus_description;
    const driver_record* driver; /* NULL: none installed */
};

template <typename... Numbers> std::wstring format(const wchar_t* pattern, Numbers... numbers)
{
    wchar_t text[256];
    (void)swprintf(text, sizeof text / sizeof text[0], pattern, numbers...);
    return text;
}

/* The compatible ids of a function of the vendor's own class, and of a
 * composite device, as the hub driver reports them. */
std::vector<std::wstring> vendor_class()
{
    return {L"USB\\Class_ff&SubClass_00&Prot_00", L"USB\\Class_ff&SubClass_00", L"USB\\Class_ff"};
}

std::vector<std::wstring> composite_class()
{
    return {L"USB\\DevClass_00&SubClass_00&Prot_00", L"USB\\DevClass_00&SubClass_00", L"USB\\DevClass_00",
            L"USB\\COMPOSITE"};
}

/* The whole set, BENCH_DEVICES_MAX nodes. */
std::vector<bench_node> bench_set()
{
    std::vector<bench_node> set;
    for (int k = 0; set.size() < BENCH_DEVICES_MAX; k++) {
        const bool composite = k % COMPOSITE_EVERY == COMPOSITE_EVERY - 1;
        const std::wstring device = format(L"USB\\VID_1209&PID_B0%02X", k);
        bench_node node;
        node.instance_id = device + format(L"\\TAVRINBENCH%02X", k);
        node.composite = composite;
        node.interface = false;
        node.hardware_ids = {device + L"&REV_0100", device};
        node.compatible_ids = composite ? composite_class() : vendor_class();
        node.bus_description = format(L"Tavrin Bench Gadget %d", k);
        node.description = composite ? L"USB Composite Device" : k % 2 == 0 ? format(L"Tavrin Bench Gadget %d", k)
                                                                             : L"USB device";
        node.driver = composite ? &GENERIC_COMPOSITE : k % 2 == 0 ? &VENDOR : NULL;
        set.push_back(node);
        for (int i = 0; composite && i < INTERFACES_EACH && set.size() < BENCH_DEVICES_MAX; i++) {
            const std::wstring function = device + format(L"&MI_%02X", i);
            bench_node part;
            part.instance_id = function + format(L"\\7&TAVRINBENCH%02X&0&%04X", k, i);
            part.composite = false;
            part.interface = true;
            part.hardware_ids = {device + L"&REV_0100" + format(L"&MI_%02X", i), function};
            part.compatible_ids = vendor_class();
            part.bus_description = format(L"Tavrin Bench Gadget %d function %d", k, i);
            part.description = i == INTERFACES_EACH - 1 ? L"USB device" : part.bus_description;
            part.driver = i == 0 ? &WINUSB : i == 1 ? &VENDOR : NULL;
            set.push_back(part);
        }
    }
    return set;
}

std::wstring multi_sz(const std::vector<std::wstring>& texts)
{
    std::wstring joined;
    for (const std::wstring& t : texts)
        joined += t + L'\0';
    return joined + L'\0';
}

std::string failure(const char* call, const std::wstring& instance_id, DWORD err)
{
    char text[512];
    (void)snprintf(text, sizeof text, "%s for %ls failed: error %lu", call, instance_id.c_str(), err);
    return text;
}

bool set_text(HKEY key, const wchar_t* name, const wchar_t* value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)((wcslen(value) + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

/* The node's properties and driver key; false with *error. */
bool describe(HDEVINFO list, SP_DEVINFO_DATA* d, const bench_node& node, std::string* error)
{
    const std::pair<DWORD, std::wstring> ids[] = {{SPDRP_HARDWAREID, multi_sz(node.hardware_ids)},
                                                  {SPDRP_COMPATIBLEIDS, multi_sz(node.compatible_ids)}};
    for (const auto& p : ids) {
        if (!SetupDiSetDeviceRegistryPropertyW(list, d, p.first, (const BYTE*)p.second.data(),
                                               (DWORD)(p.second.size() * sizeof(wchar_t)))) {
            *error = failure("SetupDiSetDeviceRegistryPropertyW", node.instance_id, GetLastError());
            return false;
        }
    }
    if (!SetupDiSetDevicePropertyW(list, d, &DEVPKEY_Device_BusReportedDeviceDesc, DEVPROP_TYPE_STRING,
                                   (const BYTE*)node.bus_description.c_str(),
                                   (DWORD)((node.bus_description.size() + 1) * sizeof(wchar_t)), 0)) {
        *error = failure("SetupDiSetDevicePropertyW", node.instance_id, GetLastError());
        return false;
    }
    if (node.driver == NULL)
        return true;
    HKEY created = SetupDiCreateDevRegKeyW(list, d, DICS_FLAG_GLOBAL, 0, DIREG_DRV, NULL, NULL);
    unique_hkey key(created != INVALID_HANDLE_VALUE ? created : NULL);
    if (!key.valid()) {
        *error = failure("SetupDiCreateDevRegKeyW", node.instance_id, GetLastError());
        return false;
    }
    const driver_record& r = *node.driver;
    if (!set_text(key.get(), L"InfPath", r.inf) || !set_text(key.get(), L"ProviderName", r.provider) ||
        !set_text(key.get(), L"DriverVersion", r.version) || !set_text(key.get(), L"DriverDate", r.date)) {
        *error = failure("RegSetValueExW of the driver key", node.instance_id, GetLastError());
        return false;
    }
    return true;
}

/* Removes the node with its driver key if it is there. */
bool remove_node(const bench_node& node, std::string* error)
{
    unique_device_list list(SetupDiCreateDeviceInfoList(NULL, NULL));
    if (!list.valid()) {
        *error = failure("SetupDiCreateDeviceInfoList", node.instance_id, GetLastError());
        return false;
    }
    SP_DEVINFO_DATA d;
    d.cbSize = sizeof d;
    if (!SetupDiOpenDeviceInfoW(list.get(), node.instance_id.c_str(), NULL, 0, &d))
        return true; /* not there */
    (void)SetupDiDeleteDevRegKey(list.get(), &d, DICS_FLAG_GLOBAL, 0, DIREG_DRV); /* fails when there is none */
    if (!SetupDiRemoveDevice(list.get(), &d)) {
        *error = failure("SetupDiRemoveDevice", node.instance_id, GetLastError());
        return false;
    }
    return true;
}

bool make_node(const bench_node& node, std::string* error)
{
    GUID usb = GUID_DEVCLASS_USB;
    if (!remove_node(node, error))
        return false;
    unique_device_list list(SetupDiCreateDeviceInfoList(&usb, NULL));
    if (!list.valid()) {
        *error = failure("SetupDiCreateDeviceInfoList", node.instance_id, GetLastError());
        return false;
    }
    SP_DEVINFO_DATA d;
    d.cbSize = sizeof d;
    if (!SetupDiCreateDeviceInfoW(list.get(), node.instance_id.c_str(), &usb, node.description.c_str(), NULL, 0,
                                  &d)) {
        *error = failure("SetupDiCreateDeviceInfoW", node.instance_id, GetLastError());
        return false;
    }
    if (!SetupDiRegisterDeviceInfo(list.get(), &d, 0, NULL, NULL, NULL)) {
        *error = failure("SetupDiRegisterDeviceInfo", node.instance_id, GetLastError());
        return false;
    }
    return describe(list.get(), &d, node, error);
}

} // namespace

bool make_bench_devices(size_t count, std::string* error)
{
    const std::vector<bench_node> set = bench_set();
    for (size_t i = 0; i < count && i < set.size(); i++)
        if (!make_node(set[i], error))
            return false;
    return true;
}

std::string bench_devices_text(size_t count)
{
    const std::vector<bench_node> set = bench_set();
    size_t devices = 0, composite = 0, interfaces = 0, with_driver = 0;
    for (size_t i = 0; i < count && i < set.size(); i++) {
        devices += set[i].interface ? 0 : 1;
        interfaces += set[i].interface ? 1 : 0;
        composite += set[i].composite ? 1 : 0;
        with_driver += set[i].driver != NULL ? 1 : 0;
    }
    char text[160];
    int n = snprintf(text, sizeof text, "%zu device%s", devices, devices == 1 ? "" : "s");
    if (composite > 0 && n > 0 && (size_t)n < sizeof text)
        n += snprintf(text + n, sizeof text - (size_t)n, ", %zu of them composite with %zu interfaces (%zu nodes)",
                      composite, interfaces, devices + interfaces);
    if (n > 0 && (size_t)n < sizeof text)
        (void)snprintf(text + n, sizeof text - (size_t)n, ", %zu with a driver", with_driver);
    return text;
}

bool remove_bench_devices(std::string* error)
{
    bool all_gone = true;
    for (const bench_node& node : bench_set()) {
        std::string failed;
        if (!remove_node(node, &failed)) {
            if (all_gone)
                *error = failed;
            all_gone = false;
        }
    }
    return all_gone;
}

} // namespace tavrin
