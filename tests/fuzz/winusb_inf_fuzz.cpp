/*
 * The WinUSB INF writer with the check's text reader as its oracle. The
 * input makes a device (its texts, whether it is one function, the
 * version); a device the writer's checks refuse gets no INF. For every
 * other one the INF, read back as the check reads its text, has exactly
 * the writer's sections, keys and lines, and its [Strings] values,
 * unquoted, are the texts given; the models lines hold the hardware id,
 * DriverVer the version, the AddReg line the GUID. Whatever the texts
 * hold, they add no line, no section and no directive.
 */
#include "package/build/winusb_inf.h"
#include "package/check/inf_text.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

using namespace tavrin;

namespace {

void fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "winusb inf: %s: %s\n", what, detail.c_str());
    abort();
}

/* UTF-8 (valid: the writer's check passed it) as code points. */
std::wstring code_points(const std::string& s)
{
    std::wstring w;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = (unsigned char)s[i];
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
        for (size_t k = 1; k < n; k++)
            cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3Fu);
        w.push_back((wchar_t)cp);
        i += n;
    }
    return w;
}

/* UTF-16 units of the file as code points again (surrogate pairs joined). */
std::wstring joined(const std::wstring& units)
{
    std::wstring w;
    for (size_t i = 0; i < units.size(); i++) {
        const uint32_t u = (uint32_t)units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const uint32_t low = (uint32_t)units[i + 1];
            w.push_back((wchar_t)(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
            i++;
        } else {
            w.push_back((wchar_t)u);
        }
    }
    return w;
}

std::string narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s += (c >= 0x20 && c < 0x7F) ? (char)c : '?';
    return s;
}

/* The value of a [Strings] line as SetupAPI reads it: after the first
 * '=', trimmed, in quotes, "" for one quote; "<bad>" when not so. */
std::wstring unquoted(const std::wstring& line)
{
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos)
        return L"<no =>";
    std::wstring v = line.substr(equals + 1);
    const size_t begin = v.find_first_not_of(L" \t");
    if (begin == std::wstring::npos || v[begin] != L'"' || v.back() != L'"' || v.size() - begin < 2)
        return L"<not quoted>";
    v = v.substr(begin + 1, v.size() - begin - 2);
    std::wstring out;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == L'"') {
            if (i + 1 >= v.size() || v[i + 1] != L'"')
                return L"<lone quote>";
            i++;
        }
        out.push_back(v[i]);
    }
    return out;
}

struct expected_line {
    const wchar_t* section;
    const wchar_t* key;
};

const expected_line k_lines[] = {
    {L"Version", L"Signature"},         {L"Version", L"Class"},
    {L"Version", L"ClassGuid"},         {L"Version", L"Provider"},
    {L"Version", L"CatalogFile"},       {L"Version", L"DriverVer"},
    {L"Version", L"PnpLockdown"},       {L"Manufacturer", L"%VendorName%"},
    {L"Device.NTamd64", L"%DeviceName%"}, {L"Device.NTarm64", L"%DeviceName%"},
    {L"Device_Install", L"Include"},    {L"Device_Install", L"Needs"},
    {L"Device_Install.Services", L"Include"}, {L"Device_Install.Services", L"Needs"},
    {L"Device_Install.HW", L"AddReg"},  {L"Device_Interface", L""},
    {L"Strings", L"ProviderName"},      {L"Strings", L"VendorName"},
    {L"Strings", L"DeviceName"},
};

const wchar_t* const k_sections[] = {L"Version",        L"Manufacturer",      L"Device.NTamd64",
                                     L"Device.NTarm64", L"Device_Install",    L"Device_Install.Services",
                                     L"Device_Install.HW", L"Device_Interface", L"Strings"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    /* byte 0: bits for mi, GUID case and version; then name, 0xFF, vendor */
    const uint8_t flags = data[0];
    const std::string rest((const char*)data + 1, size - 1);
    const size_t cut = rest.find('\xFF');
    winusb_device d;
    d.vid = "1209";
    d.pid = (flags & 1) ? "ABcd" : "0001";
    d.mi = (flags & 2) ? "0f" : "";
    d.device_name = rest.substr(0, cut);
    d.vendor = cut == std::string::npos ? "Vendor" : rest.substr(cut + 1);
    d.driver_version = (flags & 4) ? "65535.0.12.7" : "";
    const std::string guid = (flags & 8) ? "{a1b2c3d4-0000-4fff-8abc-0123456789ab}"
                                         : "{A1B2C3D4-0000-4FFF-8ABC-0123456789AB}";
    if (!check_winusb_device(d).empty())
        return 0;

    const std::string bytes = winusb_inf_text(d, guid, {2027, 1, 2});
    std::wstring text;
    if (!decode_utf16le(bytes, &text)) {
        for (char c : bytes) {
            if ((unsigned char)c >= 0x80)
                fail("an INF without a byte order mark holds a byte past ASCII", d.device_name);
            text.push_back((wchar_t)c);
        }
    }
    const inf_text inf = parse_inf_text(text);

    if (inf.sections.size() != sizeof k_sections / sizeof k_sections[0])
        fail("sections", std::to_string(inf.sections.size()) + " of them");
    for (size_t i = 0; i < inf.sections.size(); i++)
        if (inf.sections[i] != k_sections[i])
            fail("a section not the writer's", narrow(inf.sections[i]));
    if (inf.lines.size() != sizeof k_lines / sizeof k_lines[0])
        fail("lines", std::to_string(inf.lines.size()) + " of them");
    for (size_t i = 0; i < inf.lines.size(); i++)
        if (inf.lines[i].section != k_lines[i].section || inf.lines[i].key != k_lines[i].key)
            fail("a line not the writer's", narrow(inf.lines[i].section + L": " + inf.lines[i].text));

    const std::wstring vendor = code_points(d.vendor), name = code_points(d.device_name);
    const std::wstring id = code_points(winusb_hardware_id(d));
    if (joined(unquoted(inf.lines[16].text)) != vendor || joined(unquoted(inf.lines[17].text)) != vendor)
        fail("the vendor does not read back", narrow(inf.lines[16].text));
    if (joined(unquoted(inf.lines[18].text)) != name)
        fail("the device name does not read back", narrow(inf.lines[18].text));
    for (size_t i : {8u, 9u})
        if (inf.lines[i].text != L"%DeviceName% = Device_Install, " + id)
            fail("a models line", narrow(inf.lines[i].text));
    if (inf.lines[3].text != L"Provider    = %ProviderName%")
        fail("Provider", narrow(inf.lines[3].text));
    if (inf.lines[5].text != L"DriverVer   = 01/02/2027," + code_points(winusb_driver_version(d)))
        fail("DriverVer", narrow(inf.lines[5].text));
    if (inf.lines[15].text != L"HKR,,DeviceInterfaceGUIDs,0x10000,\"" + code_points(guid) + L"\"")
        fail("the interface GUID", narrow(inf.lines[15].text));
    return 0;
}
