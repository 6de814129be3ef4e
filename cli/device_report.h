/*
 * tavrin-install --list: each device of tavrin_list_devices as people
 * read it on an 80-column console (the hardware id to copy first, the
 * interfaces of a composite device indented under it) or as one JSON
 * object. Pure text from the C struct; no system calls.
 */
#ifndef TAVRIN_CLI_DEVICE_REPORT_H
#define TAVRIN_CLI_DEVICE_REPORT_H

#include <tavrin/parent.h>

#include <string>

namespace tavrin {

/* The hardware id an INF names for the device: the first without a
 * revision ("USB\VID_1209&PID_0001", not "...&REV_0100"), else the first;
 * "" when it has none. */
std::string id_to_copy(const tavrin_device& d);

/* The device's block of lines for people, each ended by "\n", none
 * wider than 80 columns unless one id alone is; an interface's block is
 * indented under its parent's. */
std::string device_text(const tavrin_device& d);

/* The closing line for people: how many devices, or that there are none. */
std::string device_count_text(int devices, bool all);

/* The device as a JSON object ("type":"device"), without its line end. */
std::string device_json(const tavrin_device& d, long long ms);

} // namespace tavrin

#endif
