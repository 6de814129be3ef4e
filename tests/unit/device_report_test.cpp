/*
 * tavrin-install --list's text for people and its JSON objects, from
 * devices built here as the C interface gives them: the hardware id to
 * copy first, lines within 80 columns, interfaces indented under their
 * parent, every field in JSON.
 */
#include "device_report.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

using namespace tavrin;

namespace {

/* A device with its lists kept alive beside it. */
std::vector<const char*> null_ended(const std::vector<std::string>& texts)
{
    std::vector<const char*> out;
    for (const std::string& t : texts)
        out.push_back(t.c_str());
    out.push_back(NULL);
    return out;
}

struct built_device {
    std::vector<std::string> hardware_texts, compatible_texts;
    std::vector<const char*> hardware, compatible;
    tavrin_device d;
    built_device(const std::vector<std::string>& hw, const std::vector<std::string>& compat)
        : hardware_texts(hw), compatible_texts(compat), hardware(null_ended(hardware_texts)),
          compatible(null_ended(compatible_texts))
    {
        memset(&d, 0, sizeof d);
        d.size = sizeof d;
        d.hardware_id_count = hardware_texts.size();
        d.compatible_id_count = compatible_texts.size();
        d.hardware_ids = hardware.data();
        d.compatible_ids = compatible.data();
        d.instance_id = d.description = d.bus_description = d.manufacturer = d.device_class = "";
        d.driver_inf = d.driver_provider = d.driver_version = d.driver_date = d.service = "";
        d.problem_text = "none";
        d.parent_id = "";
        d.present = 1;
        d.status_known = 1;
        d.interface_number = -1;
    }
};

built_device composite()
{
    built_device b({"USB\\VID_1209&PID_0001&REV_0100", "USB\\VID_1209&PID_0001"},
                   {"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\DevClass_00&SubClass_00", "USB\\DevClass_00",
                    "USB\\COMPOSITE"});
    b.d.instance_id = "USB\\VID_1209&PID_0001\\SN42";
    b.d.description = "USB Composite Device";
    b.d.bus_description = "Tavrin Widget";
    b.d.device_class = "USB";
    b.d.has_driver = 1;
    b.d.driver_inf = "usb.inf";
    b.d.driver_provider = "Microsoft";
    b.d.driver_version = "10.0.19041.1";
    b.d.driver_date = "2006-06-21";
    b.d.service = "usbccgp";
    b.d.interface_count = 1;
    return b;
}

built_device interface_of_it()
{
    built_device b({"USB\\VID_1209&PID_0001&REV_0100&MI_00", "USB\\VID_1209&PID_0001&MI_00"}, {});
    b.d.instance_id = "USB\\VID_1209&PID_0001&MI_00\\6&1A2B&0&0000";
    b.d.description = "USB Device";
    b.d.problem = 28;
    b.d.problem_text = "no driver installed";
    b.d.parent_id = "USB\\VID_1209&PID_0001\\SN42";
    b.d.interface_number = 0;
    return b;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        EXPECT_NE(std::string::npos, end) << "every line ends in \\n";
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST(DeviceReport, TheIdToCopyIsTheFirstWithoutARevision)
{
    const struct {
        const char* what;
        std::vector<std::string> ids;
        const char* id;
    } cases[] = {
        {"revision first", {"USB\\VID_1209&PID_0001&REV_0100", "USB\\VID_1209&PID_0001"}, "USB\\VID_1209&PID_0001"},
        {"interface", {"USB\\VID_1209&PID_0001&REV_0100&MI_00", "USB\\VID_1209&PID_0001&MI_00"},
         "USB\\VID_1209&PID_0001&MI_00"},
        {"only revisions", {"USB\\VID_1209&PID_0001&REV_0100"}, "USB\\VID_1209&PID_0001&REV_0100"},
        {"none", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        built_device b(c.ids, {});
        EXPECT_EQ(c.id, id_to_copy(b.d));
    }
}

TEST(DeviceReport, PeopleReadEachDeviceOnEightyColumns)
{
    built_device parent = composite();
    built_device child = interface_of_it();
    built_device bare({}, {});
    bare.d.instance_id = "ROOT\\UNKNOWN\\0000";
    bare.d.present = 0;
    bare.d.status_known = 0;
    bare.d.problem_text = "not present";
    built_device long_name({"USB\\VID_1209&PID_0003"}, {});
    long_name.d.instance_id = "USB\\VID_1209&PID_0003\\1";
    long_name.d.bus_description = "A product name that a vendor made long enough to pass the console's edge";
    long_name.d.has_driver = 1; /* a driver key without anything recorded in it */
    const struct {
        const char* what;
        const tavrin_device& d;
        std::vector<std::string> lines;
    } cases[] = {
        {"a composite device with its driver",
         parent.d,
         {"USB\\VID_1209&PID_0001  Tavrin Widget",
          "  instance    USB\\VID_1209&PID_0001\\SN42",
          "  other ids   USB\\VID_1209&PID_0001&REV_0100",
          "  compatible  USB\\DevClass_00&SubClass_00&Prot_00  USB\\DevClass_00&SubClass_00",
          "              USB\\DevClass_00  USB\\COMPOSITE",
          "  description USB Composite Device",
          "  class       USB",
          "  driver      usb.inf, Microsoft, 10.0.19041.1, 2006-06-21",
          "  service     usbccgp",
          "  problem     none",
          "  interfaces  1 (below)"}},
        {"its interface, indented, without a driver",
         child.d,
         {"  USB\\VID_1209&PID_0001&MI_00  USB Device",
          "    instance    USB\\VID_1209&PID_0001&MI_00\\6&1A2B&0&0000",
          "    other ids   USB\\VID_1209&PID_0001&REV_0100&MI_00",
          "    driver      none",
          "    problem     no driver installed"}},
        {"no ids, no name, not present",
         bare.d,
         {"(no hardware id)",
          "  instance    ROOT\\UNKNOWN\\0000",
          "  driver      none",
          "  problem     not present"}},
        {"a name too long for the id's line",
         long_name.d,
         {"USB\\VID_1209&PID_0003",
          "  name        A product name that a vendor made long enough to pass the",
          "              console's edge",
          "  instance    USB\\VID_1209&PID_0003\\1",
          "  driver      installed (no details recorded)",
          "  problem     none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> got = lines_of(device_text(c.d));
        EXPECT_EQ(c.lines, got);
        for (const std::string& line : got)
            EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_EQ("No USB device is attached.", device_count_text(0, false));
    EXPECT_EQ("No USB device is attached or remembered.", device_count_text(0, true));
    EXPECT_EQ("1 USB device attached.", device_count_text(1, false));
    EXPECT_EQ("3 USB devices attached or remembered.", device_count_text(3, true));
}

TEST(DeviceReport, JsonHasEveryFieldAndNullForNone)
{
    built_device parent = composite();
    built_device child = interface_of_it();
    built_device unknown({"USB\\VID_1209&PID_0002"}, {});
    unknown.d.instance_id = "USB\\VID_1209&PID_0002\\\"7\"";
    unknown.d.present = 0;
    unknown.d.status_known = 0;
    unknown.d.problem_text = "not present";
    const struct {
        const char* what;
        const tavrin_device& d;
        const char* json;
    } cases[] = {
        {"composite parent", parent.d,
         "{\"type\":\"device\",\"ms\":7,\"instance_id\":\"USB\\\\VID_1209&PID_0001\\\\SN42\","
         "\"hardware_id\":\"USB\\\\VID_1209&PID_0001\","
         "\"hardware_ids\":[\"USB\\\\VID_1209&PID_0001&REV_0100\",\"USB\\\\VID_1209&PID_0001\"],"
         "\"compatible_ids\":[\"USB\\\\DevClass_00&SubClass_00&Prot_00\",\"USB\\\\DevClass_00&SubClass_00\","
         "\"USB\\\\DevClass_00\",\"USB\\\\COMPOSITE\"],"
         "\"description\":\"USB Composite Device\",\"bus_description\":\"Tavrin Widget\",\"manufacturer\":null,"
         "\"class\":\"USB\",\"present\":true,\"has_driver\":true,\"driver_inf\":\"usb.inf\","
         "\"driver_provider\":\"Microsoft\",\"driver_version\":\"10.0.19041.1\",\"driver_date\":\"2006-06-21\","
         "\"service\":\"usbccgp\",\"problem_code\":0,\"problem_text\":\"none\",\"parent\":null,\"interface\":null,"
         "\"interfaces\":1"},
        {"interface", child.d,
         "{\"type\":\"device\",\"ms\":7,\"instance_id\":\"USB\\\\VID_1209&PID_0001&MI_00\\\\6&1A2B&0&0000\","
         "\"hardware_id\":\"USB\\\\VID_1209&PID_0001&MI_00\","
         "\"hardware_ids\":[\"USB\\\\VID_1209&PID_0001&REV_0100&MI_00\",\"USB\\\\VID_1209&PID_0001&MI_00\"],"
         "\"compatible_ids\":[],\"description\":\"USB Device\",\"bus_description\":null,\"manufacturer\":null,"
         "\"class\":null,\"present\":true,\"has_driver\":false,\"driver_inf\":null,\"driver_provider\":null,"
         "\"driver_version\":null,\"driver_date\":null,\"service\":null,\"problem_code\":28,"
         "\"problem_text\":\"no driver installed\",\"parent\":\"USB\\\\VID_1209&PID_0001\\\\SN42\",\"interface\":0,"
         "\"interfaces\":0"},
        {"not present, an id JSON escapes", unknown.d,
         "{\"type\":\"device\",\"ms\":7,\"instance_id\":\"USB\\\\VID_1209&PID_0002\\\\\\\"7\\\"\","
         "\"hardware_id\":\"USB\\\\VID_1209&PID_0002\",\"hardware_ids\":[\"USB\\\\VID_1209&PID_0002\"],"
         "\"compatible_ids\":[],\"description\":null,\"bus_description\":null,\"manufacturer\":null,\"class\":null,"
         "\"present\":false,\"has_driver\":false,\"driver_inf\":null,\"driver_provider\":null,"
         "\"driver_version\":null,\"driver_date\":null,\"service\":null,\"problem_code\":null,"
         "\"problem_text\":\"not present\",\"parent\":null,\"interface\":null,\"interfaces\":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.json, device_json(c.d, 7));
    }
}

} // namespace
