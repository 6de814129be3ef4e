/*
 * The WinUSB INF: the device's fields checked, then the universal INF of
 * Microsoft's "WinUSB (Winusb.sys) installation for developers" written
 * for them. Every text the user gives goes into [Strings] only, as a
 * quoted value with '"' and '%' doubled (the two characters that keep a
 * meaning inside INF quotes: the quote ends the value, the percent sign
 * starts a %token%); line ends and every other control character are
 * refused before, so no text can end its line. Everything else in the file
 * is made of checked digits, the GUID and fixed names.
 */
#include "winusb_inf.h"

#include <stdint.h>
#include <stdio.h>

namespace tavrin {

static bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static bool all_hex(const std::string& s, size_t at, size_t count)
{
    if (at + count > s.size())
        return false;
    for (size_t i = at; i < at + count; i++)
        if (!is_hex_digit(s[i]))
            return false;
    return true;
}

static bool is_hex_number(const std::string& s, size_t digits)
{
    return s.size() == digits && all_hex(s, 0, digits);
}

/* {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} */
static bool is_guid(const std::string& g)
{
    return g.size() == 38 && g[0] == '{' && g[37] == '}' && g[9] == '-' && g[14] == '-' && g[19] == '-' &&
           g[24] == '-' && all_hex(g, 1, 8) && all_hex(g, 10, 4) && all_hex(g, 15, 4) && all_hex(g, 20, 4) &&
           all_hex(g, 25, 12);
}

/* The four numbers of "A.B.C.D", each 1 to 5 decimal digits up to 65535;
 * false for anything else. */
static bool parse_version(const std::string& text, unsigned out[4])
{
    size_t at = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            at++;
        }
        size_t digits = 0;
        unsigned long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            value = value * 10 + (unsigned long)(text[at] - '0');
            at++;
            digits++;
        }
        if (digits == 0 || digits > 5 || value > 65535)
            return false;
        out[part] = (unsigned)value;
    }
    return at == text.size();
}

/* Decodes the UTF-8 character at text[*at], moving *at past it; false for
 * a byte sequence that is not one (overlong forms and surrogates too). */
static bool next_code_point(const std::string& text, size_t* at, uint32_t* cp)
{
    const unsigned char b = (unsigned char)text[*at];
    /* the lead byte: the sequence's length, its value bits, the least
     * value a sequence of that length may carry */
    static const struct {
        unsigned char mask, lead;
        size_t length;
        uint32_t bits, least;
    } k_leads[] = {
        {0x80, 0x00, 1, 0x7F, 0}, {0xE0, 0xC0, 2, 0x1F, 0x80}, {0xF0, 0xE0, 3, 0x0F, 0x800}, {0xF8, 0xF0, 4, 0x07, 0x10000},
    };
    size_t length = 0;
    uint32_t value = 0, least = 0;
    for (const auto& l : k_leads) {
        if ((b & l.mask) == l.lead) {
            length = l.length;
            value = b & l.bits;
            least = l.least;
            break;
        }
    }
    if (length == 0)
        return false;
    if (*at + length > text.size())
        return false;
    for (size_t k = 1; k < length; k++) {
        const unsigned char c = (unsigned char)text[*at + k];
        if ((c & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (c & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *at += length;
    *cp = value;
    return true;
}

/* C0 and C1 controls, DEL, and the two Unicode line and paragraph ends. */
static bool is_control(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

static void check_text(const char* field, const char* what, const std::string& text,
                       std::vector<device_field_fault>* faults)
{
    const std::string name(what);
    if (text.find_first_not_of(' ') == std::string::npos) {
        faults->push_back({field, "the " + name + " is empty: give the text to show"});
        return;
    }
    size_t at = 0, units = 0, characters = 0;
    while (at < text.size()) {
        uint32_t cp = 0;
        if (!next_code_point(text, &at, &cp)) {
            faults->push_back({field, "the " + name + " is not valid UTF-8 text"});
            return;
        }
        characters++;
        if (is_control(cp)) {
            const bool line_end = cp == '\n' || cp == '\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
            faults->push_back({field, "the " + name + " holds " +
                                          (line_end ? "a line end" : "a control character") + " at character " +
                                          std::to_string(characters) + ": it must be one line of text"});
            return;
        }
        units += cp >= 0x10000 ? 2 : 1;
    }
    if (units > k_inf_text_limit)
        faults->push_back({field, "the " + name + " is " + std::to_string(units) +
                                      " UTF-16 characters long: Windows keeps at most " +
                                      std::to_string(k_inf_text_limit)});
}

/* Field values are repeated in messages only when they are plain ASCII
 * without controls, so that a message is one printable line. */
static std::string shown(const std::string& value)
{
    for (char c : value)
        if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F)
            return "";
    return value.size() <= 64 ? ", not \"" + value + "\"" : "";
}

std::vector<device_field_fault> check_winusb_device(const winusb_device& d)
{
    std::vector<device_field_fault> faults;
    if (!is_hex_number(d.vid, 4))
        faults.push_back({"vid", "the vendor id must be 4 hexadecimal digits, as in 1209" + shown(d.vid)});
    if (!is_hex_number(d.pid, 4))
        faults.push_back({"pid", "the product id must be 4 hexadecimal digits, as in 0001" + shown(d.pid)});
    if (!d.mi.empty() && !is_hex_number(d.mi, 2))
        faults.push_back({"mi", "the interface number must be 2 hexadecimal digits, as in 00 (or none for the "
                                "whole device)" + shown(d.mi)});
    check_text("device-name", "device name", d.device_name, &faults);
    check_text("vendor", "vendor", d.vendor, &faults);
    if (!d.interface_guid.empty() && !is_guid(d.interface_guid))
        faults.push_back({"interface-guid", "the interface GUID must be {8-4-4-4-12} hexadecimal digits, as in "
                                            "{01234567-89AB-CDEF-0123-456789ABCDEF} (or none for a new one)" +
                                                shown(d.interface_guid)});
    unsigned version[4];
    if (!d.driver_version.empty() && !parse_version(d.driver_version, version))
        faults.push_back({"driver-version", "the driver version must be four numbers A.B.C.D, each 0 to 65535, "
                                            "as in 1.0.0.0" + shown(d.driver_version)});
    return faults;
}

static std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

static std::string lower_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

std::string winusb_hardware_id(const winusb_device& d)
{
    std::string id = "USB\\VID_" + upper(d.vid) + "&PID_" + upper(d.pid);
    if (!d.mi.empty())
        id += "&MI_" + upper(d.mi);
    return id;
}

std::string winusb_driver_version(const winusb_device& d)
{
    unsigned v[4] = {1, 0, 0, 0};
    if (!d.driver_version.empty())
        (void)parse_version(d.driver_version, v);
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

std::string winusb_file_stem(const winusb_device& d)
{
    std::string stem = "winusb_" + lower_ascii(d.vid) + "_" + lower_ascii(d.pid);
    if (!d.mi.empty())
        stem += "_mi" + lower_ascii(d.mi);
    /* the version's dots as underscores: Wine names the PNF of an INF
     * whose name has more than one dot wrongly (measured) */
    std::string version = winusb_driver_version(d);
    for (char& c : version)
        if (c == '.')
            c = '_';
    return stem + "_" + version;
}

std::string inf_quoted(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) {
        q += c;
        if (c == '"')
            q += c;
    }
    return q + "\"";
}

static bool is_ascii(const std::string& s)
{
    for (char c : s)
        if ((unsigned char)c >= 0x80)
            return false;
    return true;
}

/* UTF-16LE with its byte order mark, of valid UTF-8 text. */
static std::string utf16le_file(const std::string& text)
{
    std::string out = "\xFF\xFE";
    size_t at = 0;
    while (at < text.size()) {
        uint32_t cp = 0xFFFD;
        if (!next_code_point(text, &at, &cp))
            at++;
        auto unit = [&out](uint32_t u) {
            out += (char)(u & 0xFF);
            out += (char)((u >> 8) & 0xFF);
        };
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string winusb_inf_text(const winusb_device& d, const std::string& guid, inf_date date)
{
    const std::string id = winusb_hardware_id(d);
    const std::string stem = winusb_file_stem(d);
    char driver_date[16];
    (void)snprintf(driver_date, sizeof driver_date, "%02u/%02u/%04u", date.month % 100, date.day % 100,
                   date.year % 10000);

    /* Section names are fixed: the only things of the user's outside
     * [Strings] are the checked hex digits, version and GUID. */
    std::string t;
    auto line = [&t](const std::string& text) {
        t += text;
        t += "\r\n";
    };
    line("; WinUSB package for " + id + ", made by tavrin-install.");
    line("; It installs Microsoft's winusb.sys for the device and registers its interface GUID.");
    line("");
    line("[Version]");
    line("Signature   = \"$Windows NT$\"");
    line("Class       = USBDevice");
    line("ClassGuid   = {88BAE032-5A81-49f0-BC3D-A4FF138216D6}");
    line("Provider    = %ProviderName%");
    line("CatalogFile = " + stem + ".cat");
    line("DriverVer   = " + std::string(driver_date) + "," + winusb_driver_version(d));
    line("PnpLockdown = 1");
    line("");
    line("[Manufacturer]");
    line("%VendorName% = Device, NTamd64, NTarm64");
    for (const char* arch : {"NTamd64", "NTarm64"}) {
        line("");
        line(std::string("[Device.") + arch + "]");
        line("%DeviceName% = Device_Install, " + id);
    }
    line("");
    line("[Device_Install]");
    line("Include = winusb.inf");
    line("Needs   = WINUSB.NT");
    line("");
    line("[Device_Install.Services]");
    line("Include = winusb.inf");
    line("Needs   = WINUSB.NT.Services");
    line("");
    line("[Device_Install.HW]");
    line("AddReg = Device_Interface");
    line("");
    line("[Device_Interface]");
    line("HKR,,DeviceInterfaceGUIDs,0x10000,\"" + guid + "\"");
    line("");
    line("[Strings]");
    line("ProviderName = " + inf_quoted(d.vendor));
    line("VendorName   = " + inf_quoted(d.vendor));
    line("DeviceName   = " + inf_quoted(d.device_name));

    return is_ascii(t) ? t : utf16le_file(t);
}

} // namespace tavrin
