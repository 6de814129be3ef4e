/*
 * What a run of the installer did, told from its frames: the
 * installer's log texts are fixed, so each line is looked up in one table
 * that says what it means (a detail, a step worth showing, a failure's
 * explanation, trouble beside the result) and what it tells about the
 * outcome (the driver updated for a hardware id, the INF staged under a
 * published name). Lines the table does not know are shown, never hidden.
 * The library's outcome of the run decides (settle_report): the frames only
 * tell what happened within it. Pure C++, no system calls.
 */
#ifndef TAVRIN_CLI_RUN_REPORT_H
#define TAVRIN_CLI_RUN_REPORT_H

#include <tavrin/protocol.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace tavrin {

enum line_role {
    LINE_DETAIL,      /* --verbose only: requests, the reader, steps the closing line tells */
    LINE_NOTE,        /* worth showing: a failure that does not count, devices flagged */
    LINE_EXPLANATION, /* why the run failed, in the installer's words */
    LINE_WARNING,     /* trouble beside the result: the verdict's warning says what */
    LINE_UNKNOWN,     /* not a text of this installer: shown as it is */
};

struct line_verdict {
    line_role role = LINE_UNKNOWN;
    std::string shown; /* MSG_LOG: the line as people see it (plain_line, or said plainer) */
    std::string warning; /* LINE_WARNING: one sentence for people, the line's text in it */
    /* LINE_WARNING about the restore-point policy or the device node's
     * re-enumeration, both of which always fail under Wine. */
    bool platform_noise = false;
};

enum run_outcome {
    OUTCOME_NONE,      /* no result (yet) */
    OUTCOME_INSTALLED, /* result 0 after "driver update completed" */
    OUTCOME_STAGED,    /* result 0 after "copied inf to ..." */
    OUTCOME_SUCCEEDED, /* result 0 with neither: a failure that did not count */
    OUTCOME_FAILED,    /* any other result */
    OUTCOME_REMOVED,   /* result 0 of a removal: its packages left the store */
};

struct run_report {
    run_outcome outcome = OUTCOME_NONE;
    bool have_result = false;
    int result = 0;
    /* The one the driver was installed for, as the installer names it; the
     * caller may set the id it answered with beforehand, for a name the
     * installer's log line could not hold whole. */
    std::string hardware_id;
    std::string staged_path;    /* "C:\Windows\INF\oem5.inf" */
    std::string published_name; /* "oem5.inf" */
    std::vector<std::string> removed; /* a removal's packages, by published name */
    std::vector<std::string> explanation; /* in the order they came */
    std::vector<std::string> notes;
    std::vector<line_verdict> warnings;
    /* where the run is, for the lines whose meaning depends on it */
    int busy_ends = 0;
    bool after_unhandled = false; /* the next line is the system's text */
    bool updated = false;
    bool staged = false;
    bool restart_needed = false; /* the installer's note that a reboot is required */
    bool no_reason = false;      /* an unhandled error with last error 0 */
    bool policy_failed = false; /* switching restore points off failed */
};

/* One message of the installer as the library's callbacks tell it. */
struct message {
    uint8_t type = 0;  /* enum tavrin_message_type */
    std::string text;  /* TAVRIN_MSG_LOG and TAVRIN_MSG_SYSLOG */
    int result = 0;    /* TAVRIN_MSG_RESULT */
};

/* Takes the next message of the run. For a MSG_LOG message, returns what
 * that line is; for every other message a LINE_DETAIL verdict. */
line_verdict report_frame(run_report* report, const message& f);

/* The same for anything else with the type, text and result of a frame
 * (frames decoded from the installer's bytes, as the tests feed them). */
template <typename Frame> line_verdict report_frame(run_report* report, const Frame& f)
{
    message m;
    m.type = f.type;
    m.text = f.text;
    m.result = f.result;
    return report_frame(report, m);
}

/* The library's verdict, which decides over the frames: with a result
 * (have_result, result_code) the outcome is told from the frames within
 * it; without one there is no outcome, whatever frames came before. */
void settle_report(run_report* report, bool have_result, int result_code);

/* True when format, one of the installer's send_log formats (less a line
 * end at its end), is in the table. */
bool knows_format(const std::string& format);

/* A log text as one plain line: line ends at its end dropped, other
 * control characters shown as '?', tabs as spaces. */
std::string plain_line(const std::string& text);

/* The closing line for a run that gave a result: "installed the driver for
 * USB\VID_1209&PID_0001", "staged as oem5.inf in the driver store", "failed:
 * RC_FILE_MISSING (-5), a file ... cannot be found", "Windows must restart
 * to finish installing the driver for ...". */
std::string closing_line(const run_report& report);

/* The name used in machine output: "installed", "staged", "succeeded",
 * "failed", "removed", or "none". */
const char* outcome_name(run_outcome outcome);

} // namespace tavrin

#endif
