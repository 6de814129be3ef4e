/*
 * Removing a driver package that this installer put into the driver store.
 * The name given is the published INF name, the original INF name or a
 * hardware id; the package records (package_record.h) say which packages
 * it names. Of each: the devices that use it lose its driver (or are told
 * that they keep it), the package leaves the driver store, the signer
 * trusted for it leaves the machine's stores, and its record goes. A name
 * that names no package of ours is refused, and nothing is removed. Every
 * step reports through send_log, the lengthy ones between busy markers.
 */
#ifndef TAVRIN_SYSTEM_PACKAGE_REMOVAL_H
#define TAVRIN_SYSTEM_PACKAGE_REMOVAL_H

/* Removes the packages of ours that name names; keep_devices non-zero:
 * their devices keep the driver they run. Returns RC_SUCCESS,
 * RC_PACKAGE_NOT_FOUND or RC_PACKAGE_NOT_OURS (after the line that says
 * so), or the code translate_install_error gives for a failed removal. */
int remove_package(const char* name, int keep_devices);

#endif
