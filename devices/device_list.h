/*
 * The devices of the machine as a developer needs them to write an INF:
 * for each, its ids, names, the driver it runs and its problem, with the
 * interfaces of a composite device right after their parent. Read through
 * SetupAPI and the Configuration Manager only; it knows nothing of a run.
 */
#ifndef TAVRIN_DEVICES_DEVICE_LIST_H
#define TAVRIN_DEVICES_DEVICE_LIST_H

#include <string>
#include <vector>

namespace tavrin {

/* The driver a device runs, as the driver store and the device's driver
 * key record it; "" for what is not known. */
struct device_driver {
    std::string inf;      /* the published name, "oem12.inf" */
    std::string provider; /* the INF's Provider */
    std::string version;  /* "1.2.3.4" */
    std::string date;     /* "2024-05-01" */
};

struct listed_device {
    std::string instance_id;
    std::vector<std::string> hardware_ids; /* most specific first */
    std::vector<std::string> compatible_ids;
    std::string description;     /* the device description its INF (or the bus) gave */
    std::string bus_description; /* what the device itself reports, "" when none */
    std::string manufacturer;
    std::string device_class;    /* "USBDevice"; "" for a device without a class */
    std::string service;         /* the function driver's service, "" for none */
    bool present = true;         /* attached now; false only when not-present ones were asked for */
    bool has_driver = false;     /* a driver is installed for it (its driver key exists) */
    device_driver driver;
    bool status_known = false;   /* the Configuration Manager answered for its node */
    unsigned long status = 0;    /* DN_* bits */
    unsigned long problem = 0;   /* CM_PROB_*, 0 for none */
    /* The node's parent as the Configuration Manager names it; "" where it
     * does not (Wine). */
    std::string node_parent;
    /* For an interface of a composite device (USB\VID_x&PID_y&MI_nn): its
     * number, and its parent's instance id once it is grouped under it. */
    int interface_number = -1;
    std::string composite_parent;
    size_t interface_count = 0; /* for a composite parent: the interfaces that follow it */
};

struct device_list_options {
    bool not_present = false;        /* also the devices Windows remembers that are not attached */
    std::wstring enumerator = L"USB"; /* L"" for the devices of every enumerator */
};

/* Every device of the enumerator, grouped (arrange_devices). False with
 * *error (one line) and the system's code as the last error when the
 * system gives no list; a property a device
 * lacks is no failure, only an empty field. */
bool list_devices(const device_list_options& options, std::vector<listed_device>* devices, std::string* error);

/* Puts each interface of a composite device right after its parent, in
 * the order they came, and fills composite_parent, interface_count and
 * interface_number. The parent is the interface's node parent where that
 * is listed, else the one device without an interface number whose device
 * id is the interface's without "&MI_nn" (of those that are present as the
 * interface is, when there are several); an interface without one stays
 * in its place, ungrouped. */
void arrange_devices(std::vector<listed_device>* devices);

/* A driver date as month, day and year ("5-1-2024", as a driver key
 * holds it, or "05/01/2024", as an INF's DriverVer) in ISO form
 * ("2024-05-01"); "" for anything else. */
std::string iso_driver_date(const std::string& text);

/* The interface number of an instance id or hardware id
 * ("USB\VID_1209&PID_0001&MI_02\..." gives 2), or -1. */
int interface_number(const std::string& id);

/* Short words for a device's problem: "none", "not present",
 * "status unknown", or the words of a CM_PROB_* code ("no driver
 * installed"); "problem code N" for a code the table does not know. */
std::string problem_words(const listed_device& device);

/* The words of one CM_PROB_* code, or NULL for 0 and for a code the table
 * does not know. */
const char* problem_code_words(unsigned long problem);

} // namespace tavrin

#endif
