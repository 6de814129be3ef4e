/*
 * A signed WinUSB package made for a device in a folder: its INF, the
 * catalog of it signed (by the user's certificate, or by a key of the
 * package's own made for it and destroyed after), the signer's certificate
 * beside them as a .cer, and the package check run on the result, which
 * must find no error and no warning. The one door of package/build for the
 * C interface.
 */
#ifndef TAVRIN_PACKAGE_MAKE_PACKAGE_H
#define TAVRIN_PACKAGE_MAKE_PACKAGE_H

#include "winusb_inf.h"
#include "package/check/findings.h"
#include "package/sign/signer.h"

#include <string>
#include <vector>

namespace tavrin {

struct package_request {
    std::wstring folder;           /* made when it does not exist */
    winusb_device device;
    bool replace = false;          /* go on in a folder that already holds an INF */
    const signer* signer = nullptr; /* the user's; NULL for a key and certificate of the package's own */
};

struct made_package {
    std::wstring inf_path, catalog_path, certificate_path; /* full paths */
    std::string hardware_id;           /* "USB\VID_1209&PID_0001" */
    std::string interface_guid;        /* the GUID the INF registers */
    bool new_interface_guid = false;   /* made here: none was given */
    bool self_signed = false;
    std::string signer_subject;        /* who signed, as the check read it ("" when it says nothing) */
    std::vector<std::wstring> left_beside; /* other INFs in the folder, left as they were (with replace) */
    std::vector<package_finding> findings; /* the check's, information only */
};

struct package_outcome {
    /* Faults of the request's fields: a usage error, nothing written. */
    std::vector<device_field_fault> faults;
    /* "" when the package was made; else a sentence for people saying why
     * not (nothing of the package is left behind). */
    std::string error;
    /* The check's errors and warnings when it refused what was made. */
    std::vector<package_finding> check_findings;
    made_package made;
};

/* Makes the package of request. */
package_outcome make_package(const package_request& request);

/* What the user does with a made package, lines for people ending in
 * '\n': install it with tavrin-install, and for a self-signed package that
 * Windows takes it only once its certificate is trusted. */
std::string package_next_steps(const made_package& made);

} // namespace tavrin

#endif
