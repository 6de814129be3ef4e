/*
 * The device walk: one SetupAPI list of the enumerator's devices (and, for
 * the not-present ones, a second list of those present to tell them
 * apart), each device's properties read into a listed_device, then the
 * interfaces of composite devices grouped under their parents.
 *
 * Where Windows keeps a fact in two places, the documented device property
 * (DEVPKEY_*) is asked first and the device's registry entry after it:
 * Windows has both, Wine only the second. The Configuration Manager is
 * bound at run time from System32, as the installer binds it, so that no
 * cfgmgr32.dll beside a program is ever loaded in its place.
 */
#include "device_list.h"

#include "base/owned_handles.h"
#include "base/text.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>

/* The keys of devpkey.h, defined here without INITGUID's side effects on
 * every other GUID the headers declare. */
static const DEVPROPKEY k_bus_reported_desc = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};
static const DEVPROPKEY k_driver_date = {
    {0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}}, 2};
static const DEVPROPKEY k_driver_version = {
    {0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}}, 3};
static const DEVPROPKEY k_driver_inf_path = {
    {0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}}, 5};
static const DEVPROPKEY k_driver_provider = {
    {0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}}, 9};

namespace tavrin {

namespace {

/* The texts of a REG_MULTI_SZ buffer, which may lack its final NULs. */
std::vector<std::string> split_multi(const std::wstring& w)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < w.size()) {
        size_t end = w.find(L'\0', at);
        if (end == std::wstring::npos)
            end = w.size();
        if (end == at)
            break;
        out.push_back(utf8(w.substr(at, end - at)));
        at = end + 1;
    }
    return out;
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

/* The Configuration Manager calls the list uses, bound from System32 for
 * one walk; each NULL when it could not be bound. */
class config_manager {
public:
    typedef CONFIGRET(WINAPI* status_fn)(PULONG, PULONG, DEVINST, ULONG);
    typedef CONFIGRET(WINAPI* parent_fn)(PDEVINST, DEVINST, ULONG);
    typedef CONFIGRET(WINAPI* device_id_fn)(DEVINST, PWSTR, ULONG, ULONG);

    config_manager() : module_(LoadLibraryExW(L"cfgmgr32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32))
    {
        if (!module_.valid())
            return;
        status_ = (status_fn)(void (*)(void))GetProcAddress(module_.get(), "CM_Get_DevNode_Status");
        parent_ = (parent_fn)(void (*)(void))GetProcAddress(module_.get(), "CM_Get_Parent");
        device_id_ = (device_id_fn)(void (*)(void))GetProcAddress(module_.get(), "CM_Get_Device_IDW");
    }

    status_fn status() const { return status_; }
    parent_fn parent() const { return parent_; }
    device_id_fn device_id() const { return device_id_; }

private:
    unique_module module_;
    status_fn status_ = NULL;
    parent_fn parent_ = NULL;
    device_id_fn device_id_ = NULL;
};

/* A registry property of the device as UTF-16, "" when it has none. */
std::wstring registry_property(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD property)
{
    std::wstring buffer(128, L'\0');
    for (int attempt = 0; attempt < 4; attempt++) {
        DWORD type = 0;
        DWORD needed = 0;
        if (SetupDiGetDeviceRegistryPropertyW(list, device, property, &type, (BYTE*)buffer.data(),
                                              (DWORD)(buffer.size() * sizeof(wchar_t)), &needed)) {
            if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)
                return std::wstring();
            buffer.resize(needed / sizeof(wchar_t));
            return buffer;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            return std::wstring();
        buffer.assign(needed / sizeof(wchar_t) + 1, L'\0');
    }
    return std::wstring();
}

/* A device property given as bytes, with its type; false when the device
 * has none (or the system keeps none, as Wine does for most). */
bool device_property(HDEVINFO list, SP_DEVINFO_DATA* device, const DEVPROPKEY& key, DEVPROPTYPE* type,
                     std::vector<BYTE>* bytes)
{
    bytes->assign(256, 0);
    for (int attempt = 0; attempt < 4; attempt++) {
        DWORD needed = 0;
        if (SetupDiGetDevicePropertyW(list, device, &key, type, bytes->data(), (DWORD)bytes->size(), &needed, 0)) {
            bytes->resize(needed);
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            return false;
        bytes->assign(needed, 0);
    }
    return false;
}

std::string string_property(HDEVINFO list, SP_DEVINFO_DATA* device, const DEVPROPKEY& key)
{
    DEVPROPTYPE type = 0;
    std::vector<BYTE> bytes;
    if (!device_property(list, device, key, &type, &bytes) || type != DEVPROP_TYPE_STRING)
        return std::string();
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return utf8(text);
}

std::string iso_date(int year, int month, int day)
{
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::string();
    char text[16];
    (void)snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::string date_property(HDEVINFO list, SP_DEVINFO_DATA* device, const DEVPROPKEY& key)
{
    DEVPROPTYPE type = 0;
    std::vector<BYTE> bytes;
    FILETIME time;
    SYSTEMTIME t;
    if (!device_property(list, device, key, &type, &bytes) || type != DEVPROP_TYPE_FILETIME ||
        bytes.size() < sizeof time)
        return std::string();
    memcpy(&time, bytes.data(), sizeof time);
    if (!FileTimeToSystemTime(&time, &t))
        return std::string();
    return iso_date(t.wYear, t.wMonth, t.wDay);
}

std::string registry_text(HKEY key, const wchar_t* name)
{
    wchar_t value[512];
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, NULL, &type, (BYTE*)value, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    value[size / sizeof(wchar_t)] = L'\0';
    return utf8(std::wstring(value));
}

/* The INF's own word on what the driver key left out: its Provider and
 * DriverVer, from the copy in the system's INF folder. */
void driver_from_inf(const std::string& inf, device_driver* driver)
{
    if (inf.empty() || inf.find_first_of("\\/:") != std::string::npos)
        return;
    wchar_t windows[MAX_PATH];
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    int wn = MultiByteToWideChar(CP_UTF8, 0, inf.data(), (int)inf.size(), NULL, 0);
    if (wn <= 0)
        return;
    std::wstring name((size_t)wn, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, inf.data(), (int)inf.size(), name.data(), wn);
    const std::wstring path = std::wstring(windows) + L"\\inf\\" + name;
    unique_inf file(SetupOpenInfFileW(path.c_str(), NULL, INF_STYLE_WIN4, NULL));
    if (!file.valid())
        return;
    INFCONTEXT line;
    wchar_t field[512];
    if (driver->provider.empty() && SetupFindFirstLineW(file.get(), L"Version", L"Provider", &line) &&
        SetupGetStringFieldW(&line, 1, field, 512, NULL))
        driver->provider = utf8(std::wstring(field));
    if (SetupFindFirstLineW(file.get(), L"Version", L"DriverVer", &line)) {
        if (driver->date.empty() && SetupGetStringFieldW(&line, 1, field, 512, NULL))
            driver->date = iso_driver_date(utf8(std::wstring(field)));
        if (driver->version.empty() && SetupGetStringFieldW(&line, 2, field, 512, NULL))
            driver->version = utf8(std::wstring(field));
    }
}

void read_driver(HDEVINFO list, SP_DEVINFO_DATA* device, device_driver* driver)
{
    driver->inf = string_property(list, device, k_driver_inf_path);
    driver->provider = string_property(list, device, k_driver_provider);
    driver->version = string_property(list, device, k_driver_version);
    driver->date = date_property(list, device, k_driver_date);
    /* SetupDiOpenDevRegKey fails with INVALID_HANDLE_VALUE, which is no key. */
    HKEY opened = SetupDiOpenDevRegKey(list, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    unique_hkey key(opened != INVALID_HANDLE_VALUE ? opened : NULL);
    if (key.valid()) {
        if (driver->inf.empty())
            driver->inf = registry_text(key.get(), L"InfPath");
        if (driver->provider.empty())
            driver->provider = registry_text(key.get(), L"ProviderName");
        if (driver->version.empty())
            driver->version = registry_text(key.get(), L"DriverVersion");
        if (driver->date.empty())
            driver->date = iso_driver_date(registry_text(key.get(), L"DriverDate"));
    }
    if (driver->provider.empty() || driver->version.empty() || driver->date.empty())
        driver_from_inf(driver->inf, driver);
}

void read_node(const config_manager& cm, DEVINST node, listed_device* d)
{
    ULONG status = 0, problem = 0;
    if (cm.status() != NULL && cm.status()(&status, &problem, node, 0) == CR_SUCCESS) {
        d->status_known = true;
        d->status = status;
        d->problem = (status & DN_HAS_PROBLEM) != 0 ? problem : 0;
    }
    DEVINST parent = 0;
    wchar_t id[MAX_DEVICE_ID_LEN + 1];
    if (cm.parent() != NULL && cm.device_id() != NULL && cm.parent()(&parent, node, 0) == CR_SUCCESS &&
        cm.device_id()(parent, id, MAX_DEVICE_ID_LEN + 1, 0) == CR_SUCCESS) {
        id[MAX_DEVICE_ID_LEN] = L'\0';
        d->node_parent = utf8(std::wstring(id));
    }
}

std::string instance_id(HDEVINFO list, SP_DEVINFO_DATA* device)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1];
    if (!SetupDiGetDeviceInstanceIdW(list, device, id, MAX_DEVICE_ID_LEN + 1, NULL))
        return std::string();
    id[MAX_DEVICE_ID_LEN] = L'\0';
    return utf8(std::wstring(id));
}

listed_device read_device(HDEVINFO list, SP_DEVINFO_DATA* device, const config_manager& cm)
{
    listed_device d;
    d.instance_id = instance_id(list, device);
    d.hardware_ids = split_multi(registry_property(list, device, SPDRP_HARDWAREID));
    d.compatible_ids = split_multi(registry_property(list, device, SPDRP_COMPATIBLEIDS));
    d.description = utf8(registry_property(list, device, SPDRP_DEVICEDESC));
    d.bus_description = string_property(list, device, k_bus_reported_desc);
    d.manufacturer = utf8(registry_property(list, device, SPDRP_MFG));
    d.device_class = utf8(registry_property(list, device, SPDRP_CLASS));
    d.service = utf8(registry_property(list, device, SPDRP_SERVICE));
    d.has_driver = !registry_property(list, device, SPDRP_DRIVER).empty();
    if (d.has_driver)
        read_driver(list, device, &d.driver);
    read_node(cm, device->DevInst, &d);
    d.interface_number = interface_number(d.instance_id);
    return d;
}

/* The instance ids (upper case) of the enumerator's present devices. */
bool present_ids(const wchar_t* enumerator, std::set<std::string>* ids, DWORD* error)
{
    unique_device_list list(SetupDiGetClassDevsW(NULL, enumerator, NULL, DIGCF_ALLCLASSES | DIGCF_PRESENT));
    if (!list.valid()) {
        *error = GetLastError();
        return false;
    }
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(list.get(), i, &device); i++)
        ids->insert(upper(instance_id(list.get(), &device)));
    return true;
}

std::string list_error(const device_list_options& options, DWORD code)
{
    char text[64];
    (void)snprintf(text, sizeof text, " (error %lu)", code);
    return "the system gave no list of the " +
           (options.enumerator.empty() ? std::string("devices") : utf8(options.enumerator) + " devices") + text;
}

/* The enumerator's name, then the device's own part of an id:
 * "USB\VID_1209&PID_0001&MI_00\..." gives "USB\VID_1209&PID_0001&MI_00". */
std::string device_part(const std::string& id)
{
    size_t first = id.find('\\');
    if (first == std::string::npos)
        return upper(id);
    return upper(id.substr(0, id.find('\\', first + 1)));
}

/* Where "&MI_" starts in the device part, or npos. */
size_t interface_at(const std::string& part)
{
    for (size_t at = part.find("&MI_"); at != std::string::npos; at = part.find("&MI_", at + 1)) {
        size_t end = at + 6;
        if (end <= part.size() && isxdigit((unsigned char)part[at + 4]) && isxdigit((unsigned char)part[at + 5]) &&
            (end == part.size() || part[end] == '&'))
            return at;
    }
    return std::string::npos;
}

} // namespace

std::string iso_driver_date(const std::string& text)
{
    int parts[3] = {0, 0, 0};
    char separator = 0;
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        const size_t start = at;
        while (at < text.size() && isdigit((unsigned char)text[at]) && at - start < 4)
            parts[i] = parts[i] * 10 + (text[at++] - '0');
        if (at == start)
            return std::string();
        if (i == 2)
            break;
        if (at >= text.size() || (text[at] != '-' && text[at] != '/') || (separator != 0 && text[at] != separator))
            return std::string();
        separator = text[at++];
    }
    if (at != text.size())
        return std::string();
    return iso_date(parts[2], parts[0], parts[1]);
}

int interface_number(const std::string& id)
{
    const std::string part = device_part(id);
    size_t at = interface_at(part);
    return at == std::string::npos ? -1 : (int)strtol(part.substr(at + 4, 2).c_str(), NULL, 16);
}

void arrange_devices(std::vector<listed_device>* devices)
{
    std::vector<listed_device>& all = *devices;
    const size_t none = (size_t)-1;
    std::vector<size_t> parent_of(all.size(), none);
    for (size_t i = 0; i < all.size(); i++) {
        all[i].interface_number = interface_number(all[i].instance_id);
        all[i].composite_parent.clear();
        all[i].interface_count = 0;
    }
    for (size_t i = 0; i < all.size(); i++) {
        const listed_device& d = all[i];
        if (d.interface_number < 0)
            continue;
        for (size_t j = 0; j < all.size() && !d.node_parent.empty(); j++)
            if (j != i && upper(all[j].instance_id) == upper(d.node_parent) && all[j].interface_number < 0)
                parent_of[i] = j;
        if (parent_of[i] != none)
            continue;
        std::string part = device_part(d.instance_id);
        part.erase(interface_at(part), 6);
        std::vector<size_t> same, same_presence;
        for (size_t j = 0; j < all.size(); j++)
            if (all[j].interface_number < 0 && device_part(all[j].instance_id) == part) {
                same.push_back(j);
                if (all[j].present == d.present)
                    same_presence.push_back(j);
            }
        if (same.size() == 1)
            parent_of[i] = same[0];
        else if (same_presence.size() == 1)
            parent_of[i] = same_presence[0];
    }
    std::vector<listed_device> arranged;
    arranged.reserve(all.size());
    for (size_t i = 0; i < all.size(); i++) {
        if (parent_of[i] != none)
            continue;
        arranged.push_back(all[i]);
        const size_t parent_at = arranged.size() - 1;
        for (size_t j = 0; j < all.size(); j++)
            if (parent_of[j] == i) {
                arranged.push_back(all[j]);
                arranged.back().composite_parent = all[i].instance_id;
                arranged[parent_at].interface_count++;
            }
    }
    all.swap(arranged);
}

bool list_devices(const device_list_options& options, std::vector<listed_device>* devices, std::string* error)
{
    devices->clear();
    const wchar_t* enumerator = options.enumerator.empty() ? NULL : options.enumerator.c_str();
    DWORD flags = DIGCF_ALLCLASSES | (options.not_present ? 0 : DIGCF_PRESENT);
    unique_device_list list(SetupDiGetClassDevsW(NULL, enumerator, NULL, flags));
    if (!list.valid()) {
        DWORD code = GetLastError();
        /* An enumerator the machine has never seen has no devices. */
        if (enumerator != NULL && code == ERROR_INVALID_DATA)
            return true;
        *error = list_error(options, code);
        SetLastError(code);
        return false;
    }
    std::set<std::string> present;
    if (options.not_present) {
        DWORD code = 0;
        if (!present_ids(enumerator, &present, &code)) {
            *error = list_error(options, code);
            SetLastError(code);
            return false;
        }
    }
    config_manager cm;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(list.get(), i, &device); i++) {
        listed_device d = read_device(list.get(), &device, cm);
        if (options.not_present)
            d.present = present.count(upper(d.instance_id)) != 0;
        if (!d.present) {
            /* Its node is not there: what the Configuration Manager says
             * of it is of no use. */
            d.status_known = false;
            d.status = 0;
            d.problem = 0;
        }
        devices->push_back(d);
    }
    arrange_devices(devices);
    return true;
}

} // namespace tavrin
