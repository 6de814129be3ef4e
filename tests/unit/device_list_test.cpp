/*
 * The device list's own logic, without devices: interface numbers read
 * from ids, composite interfaces grouped under their parents (by the node
 * parent Windows names, or by their ids where it names none, as under
 * Wine), and a device's problem in words.
 */
#include "devices/device_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrin;

namespace {

TEST(DeviceList, InterfaceNumberComesFromTheDevicePartOfAnId)
{
    const struct {
        const char* id;
        int number;
    } cases[] = {
        {"USB\\VID_1209&PID_0001&MI_00\\6&1A2B&0&0000", 0},
        {"USB\\VID_1209&PID_0001&MI_0A\\6&1A2B&0&000A", 10},
        {"usb\\vid_1209&pid_0001&mi_02", 2},
        {"USB\\VID_1209&PID_0001&REV_0100&MI_03", 3},
        {"USB\\VID_1209&PID_0001\\SN42", -1},
        {"USB\\VID_1209&PID_0001\\X&MI_00", -1},  /* in the instance part, not the device's */
        {"USB\\VID_1209&PID_0001&MI_0", -1},       /* one digit */
        {"USB\\VID_1209&PID_0001&MI_0G", -1},      /* not hex */
        {"USB\\VID_1209&PID_0001&MI_001", -1},     /* three digits */
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.number, interface_number(c.id));
    }
}

TEST(DeviceList, DriverDatesComeOutInIsoForm)
{
    const struct {
        const char* text;
        const char* iso;
    } cases[] = {
        {"5-1-2024", "2024-05-01"},    /* a driver key's DriverDate */
        {"05/01/2024", "2024-05-01"},  /* an INF's DriverVer */
        {"12/31/1999", "1999-12-31"},
        {"13/01/2024", ""},            /* no month 13 */
        {"05/00/2024", ""},
        {"05-01/2024", ""},            /* two kinds of separator */
        {"05/01/2024,1.0", ""},        /* the version is another field */
        {"05/01", ""},
        {"2024-05-01", ""},            /* year first is not how Windows writes it */
        {"", ""},
        {"a/b/c", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.iso, iso_driver_date(c.text));
    }
}

listed_device device(const char* id, const char* node_parent = "", bool present = true)
{
    listed_device d;
    d.instance_id = id;
    d.node_parent = node_parent;
    d.present = present;
    return d;
}

/* "id" for a device on its own, "id <parent" for an interface grouped
 * under parent, "id (n)" for a parent with n interfaces. */
std::vector<std::string> shape(const std::vector<listed_device>& devices)
{
    std::vector<std::string> out;
    for (const listed_device& d : devices) {
        std::string line = d.instance_id;
        if (!d.composite_parent.empty())
            line += " <" + d.composite_parent;
        if (d.interface_count > 0)
            line += " (" + std::to_string(d.interface_count) + ")";
        out.push_back(line);
    }
    return out;
}

TEST(DeviceList, InterfacesComeRightAfterTheirCompositeParent)
{
    const char* const P = "USB\\VID_1209&PID_0001\\SN42";
    const char* const Q = "USB\\VID_1209&PID_0001\\SN43";
    const char* const I0 = "USB\\VID_1209&PID_0001&MI_00\\6&1A2B&0&0000";
    const char* const I1 = "USB\\VID_1209&PID_0001&MI_01\\6&1A2B&0&0001";
    const char* const J0 = "USB\\VID_1209&PID_0001&MI_00\\6&3C4D&0&0000";
    const char* const OTHER = "USB\\VID_1209&PID_0002\\7";
    const char* const HUB = "USB\\ROOT_HUB30\\4&1";
    struct Case {
        const char* what;
        std::vector<listed_device> in;
        std::vector<std::string> out;
    } cases[] = {
        {"by id where no node parent is known: one parent of that device id",
         {device(OTHER), device(P), device(I0), device(I1)},
         {OTHER, std::string(P) + " (2)", std::string(I0) + " <" + P, std::string(I1) + " <" + P}},
        {"interfaces listed before their parent move after it",
         {device(I0), device(I1), device(P)},
         {std::string(P) + " (2)", std::string(I0) + " <" + P, std::string(I1) + " <" + P}},
        {"the node parent decides between two devices of one id",
         {device(P), device(Q), device(I0, Q), device(J0, P)},
         {std::string(P) + " (1)", std::string(J0) + " <" + P, std::string(Q) + " (1)", std::string(I0) + " <" + Q}},
        {"node parent in any case",
         {device(P), device(I0, "usb\\vid_1209&pid_0001\\sn42")},
         {std::string(P) + " (1)", std::string(I0) + " <" + P}},
        {"two of one id and no node parent: the one present as the interface is",
         {device(P, "", false), device(Q), device(I0)},
         {P, std::string(Q) + " (1)", std::string(I0) + " <" + Q}},
        {"two of one id, both present: the interface stays ungrouped",
         {device(P), device(Q), device(I0)},
         {P, Q, I0}},
        {"a node parent that is no listed device (a hub): by id",
         {device(P), device(I0, HUB)},
         {std::string(P) + " (1)", std::string(I0) + " <" + P}},
        {"no parent listed: the interface stays where it was",
         {device(OTHER), device(I0), device(HUB)},
         {OTHER, I0, HUB}},
        {"an interface is never another interface's parent",
         {device(I0), device(I1, I0)},
         {I0, I1}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        arrange_devices(&c.in);
        EXPECT_EQ(c.out, shape(c.in));
        for (const listed_device& d : c.in)
            EXPECT_EQ(interface_number(d.instance_id), d.interface_number) << d.instance_id;
    }
}

TEST(DeviceList, ProblemInWords)
{
    listed_device absent;
    absent.present = false;
    absent.status_known = true;
    absent.problem = 28;
    listed_device unknown;
    listed_device fine;
    fine.status_known = true;
    listed_device no_driver = fine;
    no_driver.problem = 28;
    listed_device disabled = fine;
    disabled.problem = 22;
    listed_device post_start = fine;
    post_start.problem = 43;
    listed_device beyond = fine;
    beyond.problem = 99;
    const struct {
        const char* what;
        const listed_device& d;
        const char* words;
    } cases[] = {
        {"not present, whatever its code", absent, "not present"},
        {"no status", unknown, "status unknown"},
        {"working", fine, "none"},
        {"code 28", no_driver, "no driver installed"},
        {"code 22", disabled, "disabled"},
        {"code 43", post_start, "stopped after reporting a problem"},
        {"a code beyond the table", beyond, "problem code 99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.words, problem_words(c.d));
    }
    /* Every code Windows documents has words of its own. */
    for (unsigned long code = 1; code <= 57; code++)
        EXPECT_NE(nullptr, problem_code_words(code)) << "code " << code;
    EXPECT_EQ(nullptr, problem_code_words(0));
}

} // namespace
