/*
 * The INF of a WinUSB package for one USB device (or one function of a
 * composite device): Microsoft's universal WinUSB INF, for x64 and ARM64,
 * that binds the inbox winusb.sys through Include/Needs and registers the
 * device's interface GUID. Two steps: the device's fields are checked
 * (every fault named, nothing made), then the INF's text is made from
 * checked fields. The text is made here without any platform call, so the
 * writer is fuzzed natively; the date and a new interface GUID come from
 * the caller.
 */
#ifndef TAVRIN_PACKAGE_WINUSB_INF_H
#define TAVRIN_PACKAGE_WINUSB_INF_H

#include <string>
#include <vector>

namespace tavrin {

/* The device a package is made for, as the user gave it. Texts are UTF-8. */
struct winusb_device {
    std::string vid;            /* 4 hexadecimal digits: "1209" */
    std::string pid;            /* 4 hexadecimal digits: "0001" */
    std::string mi;             /* "" for the whole device, else 2 hexadecimal digits: "00" */
    std::string device_name;    /* what Device Manager shows for the device */
    std::string vendor;         /* the manufacturer and the package's provider */
    std::string interface_guid; /* "{8-4-4-4-12}" in hexadecimal; "" for a new one */
    std::string driver_version; /* "A.B.C.D", each 0..65535; "" for 1.0.0.0 */
};

/* The longest device name or vendor, in UTF-16 units: SetupAPI keeps a
 * driver's description, manufacturer and provider in LINE_LEN (256)
 * characters with the terminating NUL (SP_DRVINFO_DATA), well inside the
 * 4096 characters (MAX_INF_STRING_LENGTH, NUL included) of any INF string. */
const size_t k_inf_text_limit = 255;

/* A field the device cannot have as it was given. */
struct device_field_fault {
    std::string field;   /* "vid", "pid", "mi", "device-name", "vendor", "interface-guid", "driver-version" */
    std::string message; /* a sentence that names the field and what it must be */
};

/* Every fault of d, in the order of the fields above; none when a package
 * can be made for it. A message never repeats a control character. */
std::vector<device_field_fault> check_winusb_device(const winusb_device& d);

/* "USB\VID_1209&PID_0001" or "USB\VID_1209&PID_0001&MI_00", digits in
 * upper case. d is checked. */
std::string winusb_hardware_id(const winusb_device& d);

/* The driver version of d with its default and without leading zeros:
 * "1.0.0.0". d is checked. */
std::string winusb_driver_version(const winusb_device& d);

/* The file name of the package's files without the extension, the same
 * for the .inf, .cat and .cer, and different for every device, function and
 * version, since Windows takes an INF of the same name and content for the
 * same package: "winusb_1209_0001_1_0_0_0", "winusb_1209_0001_mi00_1_0_0_0". */
std::string winusb_file_stem(const winusb_device& d);

struct inf_date {
    unsigned year, month, day;
};

/* The INF of a checked device, as the bytes of its file: ASCII when every
 * text is, else UTF-16LE with its byte order mark, lines ended by CR LF.
 * guid is the interface GUID to register (d's own, or a new one when it
 * has none); date is DriverVer's. */
std::string winusb_inf_text(const winusb_device& d, const std::string& guid, inf_date date);

/* text as the value of a [Strings] line: in double quotes, with '"'
 * doubled, so that it reads back as the text itself and never as a token,
 * a line, a section or a directive. text has no control characters. */
std::string inf_quoted(const std::string& text);

} // namespace tavrin

#endif
