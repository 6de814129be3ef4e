/*
 * Install failure translation. The mapping is data: each known code points
 * to its sentences and result; every other code is reported with the
 * system's own text and RC_UNHANDLED. Codes compare by equality only.
 * The system's text is taken in UTF-16 and sent in UTF-8: in the ANSI code
 * page a French, Russian or Japanese Windows would send bytes the parent
 * cannot read.
 */
#include "core/install_error.h"

#include "core/pipe_channel.h"

#include <stdio.h>
#include <string.h>

struct failure_text {
    const char* lines[3];
    bool names_inf_path; /* the one line has a %s for inf_path */
};

static const failure_text TXT_FILE_MISSING = {
    {"The system can not find the file or path specified (%s).", NULL, NULL}, true};
static const failure_text TXT_NOT_ELEVATED = {
    {"This process needs to be run with administrative privileges.", NULL, NULL}, false};
static const failure_text TXT_INF_SYNTAX = {{"The syntax of the INF file is invalid.", NULL, NULL}, false};
static const failure_text TXT_BAD_PATH_OR_ID = {{"Invalid path or hardware ID (%s).", NULL, NULL}, true};
static const failure_text TXT_DRIVER_EXISTS = {{"This driver already exists.", NULL, NULL}, false};
static const failure_text TXT_NEWER_DRIVER = {
    {"A more recent driver was found (force option required).", NULL, NULL}, false};
static const failure_text TXT_UNTRUSTED = {
    {"This version of Windows is refusing to trust the installed certificate.", NULL, NULL}, false};
static const failure_text TXT_UPDATE_DISABLED = {
    {"The \"Windows Update\" service is disabled. Please enable that service.", NULL, NULL}, false};
static const failure_text TXT_INTERACTIVE = {
    {"The driver installation requires an interactive window.", NULL, NULL}, false};
static const failure_text TXT_TIMEOUT = {{"The driver installation timed out", NULL, NULL}, false};
static const failure_text TXT_REBOOT = {
    {"The driver was installed successfully, but a reboot is required.", NULL, NULL}, false};
static const failure_text TXT_ALREADY_INSTALLED = {{"This driver is already installed.", NULL, NULL}, false};
static const failure_text TXT_INF_SECTION = {{"A section of the INF file has a problem.", NULL, NULL}, false};
static const failure_text TXT_NOT_COMPATIBLE = {
    {"The driver is not compatible with this version of Windows.", NULL, NULL}, false};
static const failure_text TXT_NOT_DETECTED = {
    {"Device was not detected (Copying driver files for next time device is plugged in).", NULL, NULL},
    false};
static const failure_text TXT_UNSIGNED = {
    {"Your system policy has been modified from Windows defaults, and",
     "is set to reject unsigned drivers. You must revert the driver",
     "installation policy to default if you want to install this driver."},
    false};
static const failure_text TXT_ARCHITECTURE = {
    {"A driver component being installed does not match this platform's architecture.", NULL, NULL}, false};
static const failure_text TXT_32BIT = {
    {"Attempted to use a 32 bit installer on a 64 bit machine.", NULL, NULL}, false};
static const failure_text TXT_CATALOG_SIGNATURE = {
    {"Invalid CAT file signature or operation cancelled by user.", NULL, NULL}, false};
static const failure_text TXT_INSTALLER_BUSY = {
    {"Another system installer is running. Please wait for that installer to complete.", NULL, NULL},
    false};
static const failure_text TXT_CATALOG_HASHES = {
    {"Unable to locate the file hashes in the CAT file.", NULL, NULL}, false};
static const failure_text TXT_CATALOG_MISSING = {{"Unable to locate the CAT file", NULL, NULL}, false};

static const struct {
    DWORD code;
    const failure_text* text;
    int result;
} k_install_errors[] = {
    {0x2, &TXT_FILE_MISSING, RC_FILE_MISSING},
    {0x3, &TXT_FILE_MISSING, RC_FILE_MISSING},
    {0x6E, &TXT_FILE_MISSING, RC_FILE_MISSING},
    {0x5, &TXT_NOT_ELEVATED, RC_NOT_ELEVATED},
    {0xD, &TXT_INF_SYNTAX, RC_INF_INVALID},
    {0x800F0233, &TXT_INF_SYNTAX, RC_INF_INVALID},
    {0xE0000003, &TXT_INF_SYNTAX, RC_INF_INVALID},
    {0xE0000100, &TXT_INF_SYNTAX, RC_INF_INVALID},
    {0x57, &TXT_BAD_PATH_OR_ID, RC_BAD_PATH_OR_ID},
    {0xB7, &TXT_DRIVER_EXISTS, RC_DRIVER_PRESENT},
    {0x103, &TXT_NEWER_DRIVER, RC_DRIVER_PRESENT},
    {0x109, &TXT_UNTRUSTED, RC_INCOMPATIBLE},
    {0xE0000243, &TXT_UNTRUSTED, RC_INCOMPATIBLE},
    {0x422, &TXT_UPDATE_DISABLED, RC_UNHANDLED},
    {0x8024002E, &TXT_UPDATE_DISABLED, RC_UNHANDLED},
    {0x5B3, &TXT_INTERACTIVE, RC_UNHANDLED},
    {0x5B4, &TXT_TIMEOUT, RC_INSTALL_TIMEOUT},
    {0xBC2, &TXT_REBOOT, RC_SUCCESS},
    {0x00240006, &TXT_ALREADY_INSTALLED, RC_SUCCESS},
    {0x800F0217, &TXT_INF_SECTION, RC_INF_INVALID},
    {0x800F0219, &TXT_INF_SECTION, RC_INF_INVALID},
    {0xE0000217, &TXT_INF_SECTION, RC_INF_INVALID},
    {0xE0000203, &TXT_NOT_COMPATIBLE, RC_INCOMPATIBLE},
    {0xE000020B, &TXT_NOT_DETECTED, RC_SUCCESS},
    {0xE000022F, &TXT_UNSIGNED, RC_UNSIGNED_REFUSED},
    {0xE0000234, &TXT_ARCHITECTURE, RC_INCOMPATIBLE},
    {0xE0000235, &TXT_32BIT, RC_32BIT_ON_64BIT},
    {0xE000023F, &TXT_CATALOG_SIGNATURE, RC_CATALOG_REJECTED},
    {0xE0000247, &TXT_CATALOG_SIGNATURE, RC_CATALOG_REJECTED},
    {0xE0000246, &TXT_INSTALLER_BUSY, RC_INSTALLER_BUSY},
    {0xE000024B, &TXT_CATALOG_HASHES, RC_FILE_MISSING},
    {0xE0000304, &TXT_CATALOG_MISSING, RC_CATALOG_MISSING},
};

int translate_install_error(DWORD code, const char* inf_path)
{
    for (const auto& entry : k_install_errors) {
        if (entry.code != code)
            continue;
        for (const char* line : entry.text->lines) {
            if (line == NULL)
                break;
            if (entry.text->names_inf_path) {
                /* The table's own lines with one %s; nothing from outside is a format. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                send_log(line, inf_path);
#pragma GCC diagnostic pop
            } else
                send_log("%s", line);
        }
        return entry.result;
    }

    /* Looked up before anything is sent, so that for code 0 it describes
     * the last error of the failed call rather than of our own writes. The
     * text is a plain argument, never a format: a '%' in a system message
     * reaches the parent as it is. */
    const char* text = windows_error_text(code);
    send_log("Unhandled error 0x%X (%d)", (unsigned)code, (int)code);
    send_log("%s", text);
    return RC_UNHANDLED;
}

static char g_error_text[256];
static wchar_t g_system_text[256];

/* The HRESULT under which the system keeps the text for code. */
static DWORD lookup_code(DWORD code)
{
    const DWORD top_bits = code & 0xE0000000;
    if (top_bits == 0 && code != 0)
        return 0x80070000 | (code & 0xFFFF); /* Windows error */
    if (top_bits == 0xE0000000)
        return 0x800F0000 | (code & 0xFFFF); /* SetupAPI error */
    return code;
}

const char* windows_error_text(DWORD code)
{
    DWORD lookup;
    DWORD units;
    size_t prefix;
    size_t room;
    bool found;

    if (code == 0)
        code = GetLastError();
    _snprintf_s(g_error_text, sizeof g_error_text, _TRUNCATE, "[%u] ", (unsigned)code);
    g_error_text[sizeof g_error_text - 1] = '\0';
    prefix = strlen(g_error_text);
    lookup = lookup_code(code);

    /* Both limits are the room after the prefix: a text that does not fit
     * whole in UTF-8 gets the fallback, as one too long for the room does. */
    room = sizeof g_error_text - prefix;
    units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, lookup,
                           LANG_USER_DEFAULT, g_system_text, (DWORD)room, NULL);
    found = units != 0;
    if (found) {
        int bytes = 0;
        while (units > 0 && (g_system_text[units - 1] == L'\r' || g_system_text[units - 1] == L'\n'))
            units--;
        if (units > 0) {
            bytes = WideCharToMultiByte(CP_UTF8, 0, g_system_text, (int)units, g_error_text + prefix,
                                        (int)room - 1, NULL, NULL);
            found = bytes > 0;
        }
        g_error_text[prefix + (size_t)bytes] = '\0';
    }
    if (!found) {
        DWORD err = GetLastError();
        if (err != 0)
            _snprintf_s(g_error_text, sizeof g_error_text, _TRUNCATE, "Windows error code %u (FormatMessage error code %u)",
                     (unsigned)lookup, (unsigned)err);
        else
            _snprintf_s(g_error_text, sizeof g_error_text, _TRUNCATE, "Unknown error code %u", (unsigned)lookup);
        g_error_text[sizeof g_error_text - 1] = '\0';
    }
    return g_error_text;
}
