/*
 * Device-node maintenance, done once the driver package is installed or
 * staged: have Plug and Play enumerate the device again with installation
 * retried, or mark removed USB devices with the same first hardware id for
 * reinstallation, so that the driver is picked up the next time the device
 * is plugged in. Both report through send_log and never end the run; the
 * Configuration Manager is called through the bindings of init_dlls.
 */
#ifndef TAVRIN_SYSTEM_DEVICE_NODE_H
#define TAVRIN_SYSTEM_DEVICE_NODE_H

/* Re-enumerates the node of device_id (NULL: the root of the device tree)
 * with installation retried. Returns 0, or -1 after logging the failure. */
int reenumerate_device(const char* device_id);

/* Adds the reinstall flag to the configuration flags of every USB device
 * the system knows but that has no device node now, and whose first
 * hardware id equals hardware_id (NULL compares as "<NULL>"). Logs each
 * device it cannot update and the count it flagged, if any. */
void flag_phantom_devices(const char* hardware_id);

#endif
