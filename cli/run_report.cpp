/*
 * The installer's log texts and what each means, as one table. A pattern
 * is the installer's own format: %s matches any text (the first one is
 * captured), %d, %u, %lu and %llu digits, %x and %X hex digits. The installer's
 * failure sentences come in two kinds: those of a failure that does not
 * count (the run goes on and may still succeed) and those of a failure
 * that ends the run. The system text that follows "Unhandled error" is
 * any text, so that line is known by its place. The first pattern that
 * matches decides, so the loosest come last. A pattern is written as the
 * installer's source writes it, less a line end at its end: a test reads
 * the installer's sources and fails on a format this table does not hold.
 */
#include "run_report.h"

#include <tavrin/parent.h>

#include <string.h>

namespace tavrin {

enum text_event {
    EVENT_NONE,
    EVENT_UPDATE_BEGIN, /* captures the hardware id */
    EVENT_UPDATED,
    EVENT_STAGED,       /* captures the staged INF's path */
    EVENT_UNHANDLED,    /* the system's text comes next */
    EVENT_RESTART,      /* Windows must restart to finish the installation */
    EVENT_REMOVED,      /* captures the published name of a package removed */
};

enum warning_kind {
    WARN_NONE,
    WARN_REQUEST,
    WARN_POLICY,
    WARN_REENUMERATION,
    WARN_PHANTOM,
    WARN_READER,
    WARN_EARLIER_RUN, /* restore points an earlier run left off, still off */
    WARN_RECORD,      /* the record of installed packages */
    WARN_DEVICE,      /* a device of a package being removed */
    WARN_SIGNER,      /* the certificate trusted for a package being removed */
};

static const struct {
    const char* pattern;
    line_role role;
    text_event event;
    warning_kind warning;
} k_texts[] = {
    /* the start and the three requests */
    {"got parameter %s", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"got %s: '%s'", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"unable to access UTF-16 args - trying ANSI", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"received unexpected data", LINE_WARNING, EVENT_NONE, WARN_REQUEST},
    {"failure to initiate read (%d)", LINE_WARNING, EVENT_NONE, WARN_REQUEST},
    {"read error: %d", LINE_WARNING, EVENT_NONE, WARN_REQUEST},
    {"message request: timed out", LINE_WARNING, EVENT_NONE, WARN_REQUEST},
    {"failed to create overlapped", LINE_WARNING, EVENT_NONE, WARN_REQUEST},
    {"req_id: unknown ID requested", LINE_WARNING, EVENT_NONE, WARN_REQUEST},
    {"answer longer than %u bytes refused", LINE_WARNING, EVENT_NONE, WARN_REQUEST},
    {"not requesting %s: the %s request timed out, and a late answer could be taken for this one", LINE_WARNING,
     EVENT_NONE, WARN_REQUEST},
    {"not requesting %s: the %s answer was refused, and what is left of it could be taken for this one",
     LINE_WARNING, EVENT_NONE, WARN_REQUEST},
    /* start-up failures, which end the run */
    {"could not init DLLs", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"Unable to locate %s() in %s", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"missing inf_name parameter", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"inf_name parameter cannot be converted to UTF-8", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"could not retrieve absolute path of working directory", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"could not build the INF path: %s", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"unknown mode %s after the name: give one of %s, or none to install", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    /* one installer at a time on the machine */
    {"using the one-installer lock in the Administrators' private namespace", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"using the one-installer lock Global\\tavrin-installer: no private namespace for it (%s, error %lu)",
     LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"waiting for another tavrin-installer to finish (at most %lu s)", LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"taking over from a tavrin-installer that ended without finishing", LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"could not open the lock against a second tavrin-installer - error %lu", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"the lock's name is held by a process that is not a tavrin-installer", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    /* the setup-log reader */
    {"using syslog '%s'", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"using syslog (its path cannot be converted to UTF-8)", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"syslog reader thread started", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"could not watch the syslog's folder (%lu), polling it", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"syslog reader thread terminating", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"Could not open any syslog", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"Unable to create syslog reader thread", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"could not create syslog reader events (%lu)", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"syslog shrank from %llu to %llu bytes, following it again from its start", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"Could not set syslog offset", LINE_WARNING, EVENT_NONE, WARN_READER},
    {"could not read syslog file size", LINE_WARNING, EVENT_NONE, WARN_READER},
    {"could not allocate buffer to read syslog", LINE_WARNING, EVENT_NONE, WARN_READER},
    {"failed to read syslog", LINE_WARNING, EVENT_NONE, WARN_READER},
    {"syslog reader thread did not end within %lu ms", LINE_WARNING, EVENT_NONE, WARN_READER},
    {"syslog drain stopped at its bound (5000 ms, 8 MiB): %llu bytes of the log not forwarded", LINE_WARNING,
     EVENT_NONE, WARN_READER},
    {"syslog drain stopped at its bound (%lu ms, %llu MiB): %llu bytes of the log not forwarded", LINE_WARNING,
     EVENT_NONE, WARN_READER},
    /* the restore-point policy, switched off and put back */
    {"successfully %s the system restore point creation setting", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"restore point creation setting left as it is: this run did not change it", LINE_DETAIL, EVENT_NONE,
     WARN_NONE},
    {"DisableSystemRestore left as it is: its value could not be saved", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"original DisableSystemRestore value is not a 4-byte number (type %lu, %lu bytes)", LINE_WARNING, EVENT_NONE,
     WARN_POLICY},
    {"failed to read original DisableSystemRestore value - error %x", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"CoCreateInstance failed; hr = %x", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"OpenLocalMachineGPO failed - error %x", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"GetRegistryKey failed - error %x", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"RegCreateKeyEx failed - error %x", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"RegSetValueEx / RegDeleteValue failed - error %x", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"Save failed - error %x", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"unable to apply DisableSystemRestore policy - error %x", LINE_WARNING, EVENT_NONE, WARN_POLICY},
    {"could not record the restore point creation setting for a later run - error %x", LINE_WARNING, EVENT_NONE,
     WARN_POLICY},
    {"put back the restore point creation setting that an earlier run left switched off", LINE_NOTE, EVENT_NONE,
     WARN_NONE},
    {"could not put back the restore point creation setting that an earlier run left switched off: this run tries "
     "again at its end",
     LINE_WARNING, EVENT_NONE, WARN_EARLIER_RUN},
    {"could not understand the restore point creation setting that an earlier run recorded (type %lu, %lu bytes): "
     "put restore points back on, as Windows has them by default",
     LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"could not understand the restore point creation setting that an earlier run recorded (type %lu, %lu bytes), "
     "and could not put restore points back on: this run tries again at its end",
     LINE_WARNING, EVENT_NONE, WARN_EARLIER_RUN},
    /* the installation */
    {"Installing driver for %s - please wait...", LINE_DETAIL, EVENT_UPDATE_BEGIN, WARN_NONE},
    {"driver update completed", LINE_DETAIL, EVENT_UPDATED, WARN_NONE},
    {"Copying inf file (for the next time device is plugged) - please wait...", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"copied inf to %s", LINE_DETAIL, EVENT_STAGED, WARN_NONE},
    {"could not record %s for a later removal - error %ld", LINE_WARNING, EVENT_NONE, WARN_RECORD},
    {"could not learn the published name of %s for a later removal", LINE_WARNING, EVENT_NONE, WARN_RECORD},
    /* the package's own signer, checked and trusted before the installation */
    {"cannot trust the package's signer: the INF names no catalog (CatalogFile)", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the package's path is too long", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the INF's catalog %s is not a file name of the package folder",
     LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the catalog %s is not in the package", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the catalog %s is not a signed catalog - error %lu", LINE_EXPLANATION,
     EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the catalog %s is signed by %lu certificates, not by one", LINE_EXPLANATION,
     EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the catalog %s does not hold its signer's certificate", LINE_EXPLANATION,
     EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the signature of the catalog %s does not verify - error %lu",
     LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the package carries no certificate (.cer) beside %s", LINE_EXPLANATION,
     EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: the package carries %d certificates (.cer) and none is named as %s",
     LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: %s is not a certificate - error %lu", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"cannot trust the package's signer: %s is not the certificate that signed %s", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"cannot trust the package's signer: its certificate %s is not self-signed", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"cannot trust the package's signer: its certificate %s is not for code signing (extended key usage "
     "1.3.6.1.5.5.7.3.3)",
     LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: its certificate %s is not valid now (expired, or not valid yet)",
     LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"cannot trust the package's signer: its certificate %s cannot be taken - error %lu", LINE_EXPLANATION,
     EVENT_NONE, WARN_NONE},
    {"could not load the certificate functions to check the package's signer", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"could not load the certificate functions: the signer %s (%s) was not trusted", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"could not take the signer %s (%s) to trust it - error %lu", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"could not open the machine's %s store to trust the signer %s - error %lu", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"could not limit the signer %s to code signing - error %lu", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"could not add the signer %s to the machine's %s store - error %lu", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"the signer %s (%s) is now trusted in the machine's %s store%s", LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"the signer %s (%s) is already trusted on this machine: it stays so when the package is removed", LINE_NOTE,
     EVENT_NONE, WARN_NONE},
    {"the signer %s (%s) was trusted before in one store: it stays so when the package is removed", LINE_NOTE,
     EVENT_NONE, WARN_NONE},
    /* a removal */
    {"Removing driver package %s (%s, for %s) - please wait...", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"device %s keeps the driver of %s until it is installed again", LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"removed device %s and its driver", LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"could not remove device %s - error 0x%lX", LINE_WARNING, EVENT_NONE, WARN_DEVICE},
    {"could not list the devices that use %s - error %lu", LINE_WARNING, EVENT_NONE, WARN_DEVICE},
    {"Windows must restart to finish removing the driver of the devices that used %s", LINE_NOTE, EVENT_NONE,
     WARN_NONE},
    {"driver package %s removed from the driver store", LINE_DETAIL, EVENT_REMOVED, WARN_NONE},
    {"%s is no longer in the driver store: only its record is removed", LINE_NOTE, EVENT_REMOVED, WARN_NONE},
    {"the signer %s is no longer trusted in the machine's %s store", LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"the recorded signer's thumbprint '%s' is not 40 hex digits: no certificate was taken out", LINE_WARNING,
     EVENT_NONE, WARN_SIGNER},
    {"could not load the certificate functions: the signer %s stays trusted", LINE_WARNING, EVENT_NONE, WARN_SIGNER},
    {"could not take the signer %s out of the machine's %s store - error %lu", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"the record of %s is kept for the signer still trusted", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"could not remove the record of %s - error %ld", LINE_WARNING, EVENT_NONE, WARN_RECORD},
    {"could not read the records of installed driver packages - error %ld", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"The driver package %s was not installed by tavrin-installer: it was left in place.", LINE_EXPLANATION,
     EVENT_NONE, WARN_NONE},
    {"The driver %s of the device with %s was not installed by tavrin-installer: it was left in place.",
     LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"No driver package matches %s (a published INF name, an original INF name or a hardware id): nothing was "
     "removed.",
     LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    /* failures that do not count */
    {"The driver was installed successfully, but a reboot is required.", LINE_NOTE, EVENT_RESTART, WARN_NONE},
    {"This driver is already installed.", LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"Device was not detected (Copying driver files for next time device is plugged in).", LINE_NOTE, EVENT_NONE,
     WARN_NONE},
    /* failures that end the run */
    {"The system can not find the file or path specified (%s).", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"This process needs to be run with administrative privileges.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"The syntax of the INF file is invalid.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"Invalid path or hardware ID (%s).", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"This driver already exists.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"A more recent driver was found (force option required).", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"This version of Windows is refusing to trust the installed certificate.", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"The \"Windows Update\" service is disabled. Please enable that service.", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"The driver installation requires an interactive window.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"The driver installation timed out", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"A section of the INF file has a problem.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"The driver is not compatible with this version of Windows.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"Your system policy has been modified from Windows defaults, and", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"is set to reject unsigned drivers. You must revert the driver", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"installation policy to default if you want to install this driver.", LINE_EXPLANATION, EVENT_NONE,
     WARN_NONE},
    {"A driver component being installed does not match this platform's architecture.", LINE_EXPLANATION,
     EVENT_NONE, WARN_NONE},
    {"Attempted to use a 32 bit installer on a 64 bit machine.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"Invalid CAT file signature or operation cancelled by user.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"Another system installer is running. Please wait for that installer to complete.", LINE_EXPLANATION,
     EVENT_NONE, WARN_NONE},
    {"Unable to locate the file hashes in the CAT file.", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"Unable to locate the CAT file", LINE_EXPLANATION, EVENT_NONE, WARN_NONE},
    {"Unhandled error 0x%X (%d)", LINE_EXPLANATION, EVENT_UNHANDLED, WARN_NONE},
    /* after the installation */
    {"re-enumerating driver node %s...", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"re-enumeration succeeded...", LINE_DETAIL, EVENT_NONE, WARN_NONE},
    {"failed to locate device_id %s: %x", LINE_WARNING, EVENT_NONE, WARN_REENUMERATION},
    {"failed to re-enumerate device node: CR code %X", LINE_WARNING, EVENT_NONE, WARN_REENUMERATION},
    {"flagged %d removed devices for reinstallation", LINE_NOTE, EVENT_NONE, WARN_NONE},
    {"could not read SPDRP_CONFIGFLAGS for phantom device %s", LINE_WARNING, EVENT_NONE, WARN_PHANTOM},
    {"could not write SPDRP_CONFIGFLAGS for phantom device %s", LINE_WARNING, EVENT_NONE, WARN_PHANTOM},
    /* last: its pattern would take "failed to read syslog" and others */
    {"failed to read %s", LINE_WARNING, EVENT_NONE, WARN_REQUEST},
};

/* What an unhandled error with last error 0 gets in place of the
 * system's text for it ("[0] Success."). */
static const char* const k_no_reason = "Windows gave no reason for the failure (its last error was 0)";

/* Only the tests call it: they hold the installer's sources to the table. */
// cppcheck-suppress unusedFunction
bool knows_format(const std::string& format)
{
    std::string plain = format;
    while (!plain.empty() && (plain.back() == '\n' || plain.back() == '\r'))
        plain.pop_back();
    for (const auto& t : k_texts)
        if (plain == t.pattern)
            return true;
    return false;
}

static bool is_digit(char c, bool hex)
{
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

/* Skips the digits of a %d, %u, %lu, %x or %X at text; NULL when there
 * are none. *conversion_end is set past the conversion. */
static const char* skip_number(const char* conversion, const char* text, const char** conversion_end)
{
    while (*conversion == 'l')
        conversion++;
    *conversion_end = conversion + 1;
    const bool hex = *conversion == 'x' || *conversion == 'X';
    if (*conversion == 'd' && *text == '-')
        text++;
    if (!is_digit(*text, hex))
        return NULL;
    while (is_digit(*text, hex))
        text++;
    return text;
}

/* Matches text against a pattern from the table; the text of the first %s
 * goes to *capture. A %s takes as little as it can, and more when the rest
 * does not match: the wildcard match with one point to go back to. */
static bool match(const char* pattern, const char* text, std::string* capture)
{
    const char* back_pattern = NULL; /* after the last %s seen */
    const char* back_text = NULL;    /* where that %s's text ends for now */
    const char* first_start = NULL;  /* the first %s's text */
    const char* first_end = NULL;
    bool first_is_back = false;
    while (*text != '\0' || *pattern != '\0') {
        const char* after = NULL;
        if (pattern[0] == '%' && pattern[1] == 's') {
            back_pattern = pattern + 2;
            back_text = text;
            first_is_back = first_start == NULL;
            if (first_is_back)
                first_start = first_end = text;
            pattern += 2;
            continue;
        }
        if (pattern[0] == '%') {
            const char* end = skip_number(pattern + 1, text, &after);
            if (end != NULL) {
                text = end;
                pattern = after;
                continue;
            }
        } else if (*pattern != '\0' && *pattern == *text) {
            pattern++;
            text++;
            continue;
        }
        if (back_pattern == NULL || *back_text == '\0')
            return false;
        pattern = back_pattern;
        text = ++back_text;
        if (first_is_back)
            first_end = back_text;
    }
    if (capture != NULL && first_start != NULL)
        *capture = std::string(first_start, first_end);
    return true;
}

std::string plain_line(const std::string& text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    for (char& c : line)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = c == '\t' ? ' ' : '?';
    return line;
}

static std::string warning_sentence(warning_kind kind, bool after_result, const std::string& line)
{
    switch (kind) {
    case WARN_REQUEST:
        return "the installer did not get one of its answers (" + line + ")";
    case WARN_POLICY:
        return after_result ? "the restore-point setting may not have been put back (" + line + ")"
                            : "system restore points were not switched off for the installation (" + line + ")";
    case WARN_REENUMERATION:
        return "Windows was not asked to look at the device again; unplug it and plug it back in if it does "
               "not use the new driver (" + line + ")";
    case WARN_PHANTOM:
        return "a removed device was not flagged for reinstallation (" + line + ")";
    case WARN_READER:
        return "the installer stopped following the setup log (" + line + ")";
    case WARN_EARLIER_RUN:
        return "system restore points, which an earlier run left switched off, are not back on yet (" + line + ")";
    case WARN_RECORD:
        return "the record of the packages tavrin-installer installed is not up to date (" + line + ")";
    case WARN_DEVICE:
        return "a device that used the package keeps its driver (" + line + ")";
    case WARN_SIGNER:
        return "the certificate trusted for the package may still be trusted (" + line + ")";
    case WARN_NONE:
        break;
    }
    return line;
}

static std::string file_name_of(const std::string& path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

line_verdict report_frame(run_report* report, const message& f)
{
    line_verdict verdict;
    verdict.role = LINE_DETAIL;
    switch (f.type) {
    case TAVRIN_MSG_BUSY_END:
        report->busy_ends++;
        return verdict;
    case TAVRIN_MSG_RESULT:
        /* what the frames say so far; the library's verdict settles it */
        settle_report(report, true, f.result);
        return verdict;
    case TAVRIN_MSG_LOG:
        break;
    default:
        return verdict;
    }

    const std::string line = plain_line(f.text);
    verdict.role = LINE_UNKNOWN;
    verdict.shown = line;
    for (const auto& t : k_texts) {
        std::string capture;
        if (!match(t.pattern, line.c_str(), &capture))
            continue;
        verdict.role = t.role;
        switch (t.event) {
        case EVENT_UPDATE_BEGIN:
            report->hardware_id = capture;
            break;
        case EVENT_UPDATED:
            report->updated = true;
            break;
        case EVENT_STAGED:
            report->staged = true;
            report->staged_path = capture;
            report->published_name = file_name_of(capture);
            break;
        case EVENT_UNHANDLED:
            report->after_unhandled = true;
            report->no_reason = line == "Unhandled error 0x0 (0)";
            break;
        case EVENT_RESTART:
            report->restart_needed = true;
            break;
        case EVENT_REMOVED:
            report->removed.push_back(capture);
            break;
        case EVENT_NONE:
            break;
        }
        /* Putting back a setting that was never changed cannot fail in a
         * way worth a second warning. */
        if (t.warning == WARN_POLICY && report->have_result && report->policy_failed) {
            verdict.role = LINE_DETAIL;
            break;
        }
        report->policy_failed = report->policy_failed || (t.warning == WARN_POLICY && !report->have_result);
        if (t.role == LINE_WARNING) {
            verdict.warning = warning_sentence(t.warning, report->have_result, line);
            verdict.platform_noise = t.warning == WARN_POLICY || t.warning == WARN_REENUMERATION;
            report->warnings.push_back(verdict);
        }
        break;
    }
    /* The reader's lines may come between the two lines of an unhandled
     * error, but never a line this table does not know. */
    if (verdict.role == LINE_UNKNOWN && report->after_unhandled) {
        report->after_unhandled = false;
        verdict.role = LINE_EXPLANATION;
        if (report->no_reason)
            verdict.shown = k_no_reason;
    }
    if (verdict.role == LINE_EXPLANATION)
        report->explanation.push_back(verdict.shown);
    else if (verdict.role == LINE_NOTE)
        report->notes.push_back(line);
    return verdict;
}

void settle_report(run_report* report, bool have_result, int result_code)
{
    report->have_result = have_result;
    report->result = have_result ? result_code : 0;
    report->outcome = !have_result         ? OUTCOME_NONE
                      : result_code != 0   ? OUTCOME_FAILED
                      : !report->removed.empty() ? OUTCOME_REMOVED
                      : report->staged     ? OUTCOME_STAGED
                      : report->updated    ? OUTCOME_INSTALLED
                                           : OUTCOME_SUCCEEDED;
    report->restart_needed = report->restart_needed && report->outcome != OUTCOME_NONE &&
                             report->outcome != OUTCOME_FAILED;
}

std::string closing_line(const run_report& report)
{
    const std::string name = tavrin_result_name(report.result);
    const std::string code = std::to_string(report.result);
    if (report.restart_needed && report.outcome != OUTCOME_FAILED && report.outcome != OUTCOME_NONE)
        return "Windows must restart to finish installing the driver" +
               (report.hardware_id.empty() ? std::string() : " for " + report.hardware_id) +
               (report.outcome == OUTCOME_STAGED ? "; the INF is staged as " + report.published_name +
                                                       " in the driver store"
                                                 : std::string());
    switch (report.outcome) {
    case OUTCOME_INSTALLED:
        return "installed the driver for " + report.hardware_id;
    case OUTCOME_STAGED:
        return "staged as " + report.published_name + " in the driver store" +
               (report.hardware_id.empty() ? "; Windows installs it when the device is plugged in" : "");
    case OUTCOME_SUCCEEDED:
        return "finished without installing or staging: " +
               (report.notes.empty() ? std::string("the installer reported success") : report.notes.back());
    case OUTCOME_FAILED:
        if (name.empty())
            return "failed with result " + code + ", which is not a result code of this installer";
        return "failed: " + name + " (" + code + "), " + tavrin_result_meaning(report.result);
    case OUTCOME_REMOVED: {
        std::string names;
        for (const std::string& n : report.removed)
            names += (names.empty() ? "" : ", ") + n;
        return (report.removed.size() == 1 ? "removed the driver package " : "removed the driver packages ") + names +
               " from the driver store";
    }
    case OUTCOME_NONE:
        break;
    }
    return "no result";
}

const char* outcome_name(run_outcome outcome)
{
    static const char* const names[] = {"none", "installed", "staged", "succeeded", "failed", "removed"};
    return names[outcome];
}

} // namespace tavrin
