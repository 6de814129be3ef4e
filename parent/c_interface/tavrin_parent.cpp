/*
 * The C interface over the library's one implementation (installation.h):
 * options and outcome copied between the C structs and the C++ ones, the
 * C callbacks called from C++ ones, and nothing thrown across. Fields
 * beyond the caller's struct size are neither read nor written, so callers
 * built against older or newer headers are served alike.
 */
#include <tavrin/parent.h>
#include <tavrin/version.h>

#include "parent/c_interface/c_options.h"
#include "parent/c_interface/c_struct.h"
#include "parent/frame_decoder.h"
#include "parent/installation.h"
#include "parent/installer_pipe.h"
#include "package/build/make_package.h"
#include "package/check/package_check.h"
#include "package/sign/pfx_signer.h"
#include "package/sign/signer_choice.h"
#include "base/text.h"

#include <string.h>
#include <new>
#include <utility>

using namespace tavrin;

static const unsigned long DEFAULT_TIME_LIMIT_MS = 10 * 60 * 1000;

/* A run in progress on this thread: a call from one of its callbacks is
 * refused rather than started inside it. */
static thread_local bool t_in_run = false;

/* Where each field of the options and the callbacks ends, in order: of a
 * caller's struct only whole fields are taken, since a pointer cut in half
 * would later be called. A field added to a struct is added here too. */
static constexpr size_t k_options_ends[] = {
    FIELD_END(tavrin_options, size),           FIELD_END(tavrin_options, inf_path),
    FIELD_END(tavrin_options, installer),      FIELD_END(tavrin_options, device_id),
    FIELD_END(tavrin_options, hardware_id),    FIELD_END(tavrin_options, user_sid),
    FIELD_END(tavrin_options, elevation),      FIELD_END(tavrin_options, time_limit_ms),
    FIELD_END(tavrin_options, skip_check),     FIELD_END(tavrin_options, callbacks),
    FIELD_END(tavrin_options, callbacks_ex),   FIELD_END(tavrin_options, closing_limit_ms),
    FIELD_END(tavrin_options, owner_window),   FIELD_END(tavrin_options, target_windows),
    FIELD_END(tavrin_options, warnings_are_errors), FIELD_END(tavrin_options, cancel_event),
    FIELD_END(tavrin_options, trust_signer),
};
static constexpr size_t k_callbacks_ex_ends[] = {
    FIELD_END(tavrin_callbacks_ex, size),          FIELD_END(tavrin_callbacks_ex, user),
    FIELD_END(tavrin_callbacks_ex, on_log),        FIELD_END(tavrin_callbacks_ex, on_setup_log),
    FIELD_END(tavrin_callbacks_ex, on_request),    FIELD_END(tavrin_callbacks_ex, on_busy_begin),
    FIELD_END(tavrin_callbacks_ex, on_busy_end),   FIELD_END(tavrin_callbacks_ex, on_work_done),
    FIELD_END(tavrin_callbacks_ex, on_result),     FIELD_END(tavrin_callbacks_ex, on_check),
    FIELD_END(tavrin_callbacks_ex, on_starting),   FIELD_END(tavrin_callbacks_ex, on_finding),
};
/* The last end is the struct's own size (up to the padding that aligns
 * it, as after an int at the end): no field was left out at its end. */
#define PADDED_END(type, end) (((end) + alignof(type) - 1) / alignof(type) * alignof(type))
static_assert(PADDED_END(tavrin_options, k_options_ends[sizeof k_options_ends / sizeof k_options_ends[0] - 1]) ==
                  sizeof(tavrin_options),
              "every field of tavrin_options is in k_options_ends");
static_assert(k_callbacks_ex_ends[sizeof k_callbacks_ex_ends / sizeof k_callbacks_ex_ends[0] - 1] ==
                  sizeof(tavrin_callbacks_ex),
              "every field of tavrin_callbacks_ex is in k_callbacks_ex_ends");
static_assert(sizeof k_options_ends / sizeof k_options_ends[0] == field_count<tavrin_options>(),
              "every field of tavrin_options is in k_options_ends");
static_assert(sizeof k_callbacks_ex_ends / sizeof k_callbacks_ex_ends[0] == field_count<tavrin_callbacks_ex>(),
              "every field of tavrin_callbacks_ex is in k_callbacks_ex_ends");

static const struct {
    install_problem problem;
    int c_problem;
} k_problems[] = {
    {INSTALL_OK, TAVRIN_PROBLEM_NONE},
    {INSTALL_BAD_OPTIONS, TAVRIN_PROBLEM_BAD_OPTIONS},
    {INSTALL_PIPE_TAKEN, TAVRIN_PROBLEM_PIPE_TAKEN},
    {INSTALL_PIPE_FAILED, TAVRIN_PROBLEM_PIPE_FAILED},
    {INSTALL_START_FAILED, TAVRIN_PROBLEM_START_FAILED},
    {INSTALL_NOT_CONNECTED, TAVRIN_PROBLEM_NOT_CONNECTED},
    {INSTALL_STRANGER, TAVRIN_PROBLEM_STRANGER},
    {INSTALL_BROKEN_STREAM, TAVRIN_PROBLEM_BROKEN_STREAM},
    {INSTALL_TIME_LIMIT, TAVRIN_PROBLEM_TIME_LIMIT},
    {INSTALL_FOLDER_REFUSED, TAVRIN_PROBLEM_FOLDER_REFUSED},
    {INSTALL_PACKAGE_REFUSED, TAVRIN_PROBLEM_PACKAGE_REFUSED},
    {INSTALL_INTERNAL, TAVRIN_PROBLEM_INTERNAL},
    {INSTALL_CANCELLED, TAVRIN_PROBLEM_CANCELLED},
};

static int c_problem(install_problem problem)
{
    for (const auto& p : k_problems)
        if (p.problem == problem)
            return p.c_problem;
    return TAVRIN_PROBLEM_INTERNAL;
}

/* What a C callback threw, in place of the exception itself: the caller
 * learns a callback failed, not that the library did. */
struct callback_failed {};

template <typename... Args> static std::function<void(Args...)> guarded(const std::function<void(Args...)>& f)
{
    if (!f)
        return f;
    return [f](Args... args) {
        try {
            f(args...);
        } catch (...) {
            throw callback_failed();
        }
    };
}

static install_callbacks guard_callbacks(const install_callbacks& c)
{
    install_callbacks cb;
    cb.on_starting = guarded(c.on_starting);
    cb.on_log = guarded(c.on_log);
    cb.on_setup_log = guarded(c.on_setup_log);
    cb.on_request = guarded(c.on_request);
    cb.on_busy_begin = guarded(c.on_busy_begin);
    cb.on_busy_end = guarded(c.on_busy_end);
    cb.on_work_done = guarded(c.on_work_done);
    cb.on_result = guarded(c.on_result);
    cb.on_check = guarded(c.on_check);
    return cb;
}

/* The callbacks of a 1.0 caller, which are all in its options. */
static tavrin_callbacks_ex from_embedded(const tavrin_callbacks& c)
{
    tavrin_callbacks_ex ex;
    tavrin_callbacks_ex_init(&ex, sizeof ex);
    ex.user = c.user;
    ex.on_log = c.on_log;
    ex.on_setup_log = c.on_setup_log;
    ex.on_request = c.on_request;
    ex.on_busy_begin = c.on_busy_begin;
    ex.on_busy_end = c.on_busy_end;
    ex.on_work_done = c.on_work_done;
    ex.on_result = c.on_result;
    ex.on_check = c.on_check;
    return ex;
}

static int c_finding(finding_severity severity)
{
    return severity == FINDING_ERROR ? TAVRIN_FINDING_ERROR
           : severity == FINDING_INFO ? TAVRIN_FINDING_INFO
                                      : TAVRIN_FINDING_WARNING;
}

/* The C callbacks behind C++ ones; c is copied, so it outlives the caller's
 * changes to its options during the run. */
static install_callbacks wrap_callbacks(const tavrin_callbacks_ex& c)
{
    install_callbacks cb;
    void* user = c.user;
    if (c.on_log != NULL)
        cb.on_log = [c, user](const std::string& t) { c.on_log(user, t.c_str()); };
    if (c.on_setup_log != NULL)
        cb.on_setup_log = [c, user](const std::string& t) { c.on_setup_log(user, t.c_str()); };
    if (c.on_request != NULL)
        cb.on_request = [c, user](uint8_t r, const std::string& t) { c.on_request(user, r, t.c_str()); };
    if (c.on_busy_begin != NULL)
        cb.on_busy_begin = [c, user] { c.on_busy_begin(user); };
    if (c.on_busy_end != NULL)
        cb.on_busy_end = [c, user] { c.on_busy_end(user); };
    if (c.on_work_done != NULL)
        cb.on_work_done = [c, user] { c.on_work_done(user); };
    if (c.on_result != NULL)
        cb.on_result = [c, user](int code) { c.on_result(user, code); };
    if (c.on_finding != NULL)
        cb.on_check = [c, user](const package_finding& f) {
            tavrin_check_finding cf;
            cf.size = sizeof cf;
            cf.finding = c_finding(f.severity);
            cf.rule = f.rule.c_str();
            cf.section = f.section.c_str();
            cf.key = f.key.c_str();
            cf.line = f.line;
            cf.text = f.text.c_str();
            c.on_finding(user, &cf);
        };
    else if (c.on_check != NULL)
        cb.on_check = [c, user](const package_finding& f) {
            if (f.severity != FINDING_INFO)
                c.on_check(user, f.severity == FINDING_ERROR ? TAVRIN_FINDING_ERROR : TAVRIN_FINDING_WARNING,
                           f.text.c_str());
        };
    if (c.on_starting != NULL)
        cb.on_starting = [c, user](bool runas) { c.on_starting(user, runas ? 1 : 0); };
    return cb;
}

bool tavrin::read_c_options(const tavrin_options* options, install_options* o, std::string* why)
{
    if (options == NULL || !HOLDS(options->size, tavrin_options, inf_path)) {
        *why = "no options given, or options of an unknown size";
        return false;
    }
    tavrin_options in;
    tavrin_options_init(&in, sizeof in);
    memcpy(&in, options, whole_fields(options->size, k_options_ends));
    tavrin_callbacks_ex callbacks;
    if (in.callbacks_ex == NULL) {
        callbacks = from_embedded(in.callbacks);
    } else if (HOLDS(in.callbacks_ex->size, tavrin_callbacks_ex, user)) {
        tavrin_callbacks_ex_init(&callbacks, sizeof callbacks);
        memcpy(&callbacks, in.callbacks_ex, whole_fields(in.callbacks_ex->size, k_callbacks_ex_ends));
    } else {
        *why = "callbacks_ex of an unknown size";
        return false;
    }

    o->inf_path = wide(text_or_empty(in.inf_path));
    o->installer = wide(text_or_empty(in.installer));
    o->device_id = text_or_empty(in.device_id);
    o->hardware_id = text_or_empty(in.hardware_id);
    o->user_sid = text_or_empty(in.user_sid);
    o->elevate = in.elevation == TAVRIN_ELEVATE_NEVER    ? ELEVATE_NEVER
                 : in.elevation == TAVRIN_ELEVATE_ALWAYS ? ELEVATE_ALWAYS
                                                         : ELEVATE_IF_NEEDED;
    o->time_limit_ms = (DWORD)(in.time_limit_ms != 0 ? in.time_limit_ms : DEFAULT_TIME_LIMIT_MS);
    if (in.closing_limit_ms != 0)
        o->closing_limit_ms = (DWORD)in.closing_limit_ms;
    o->cancel_event = (HANDLE)in.cancel_event;
    o->check = in.skip_check == 0;
    o->owner_window = (HWND)in.owner_window;
    o->target_windows = text_or_empty(in.target_windows);
    o->warnings_are_errors = in.warnings_are_errors != 0;
    o->trust_signer = in.trust_signer != 0;
    o->callbacks = guard_callbacks(wrap_callbacks(callbacks));
    return true;
}

extern "C" {

const char* tavrin_version(void)
{
    return TAVRIN_VERSION_STRING;
}

int tavrin_version_number(void)
{
    return TAVRIN_VERSION_NUMBER;
}

/* Fields a newer caller has and this library does not know are zero,
 * which is every later field's default. */
void tavrin_options_init(tavrin_options* options, size_t size)
{
    tavrin_options defaults;
    memset(&defaults, 0, sizeof defaults);
    defaults.elevation = TAVRIN_ELEVATE_IF_NEEDED;
    defaults.time_limit_ms = DEFAULT_TIME_LIMIT_MS;
    init_sized(options, size, &defaults);
}

void tavrin_callbacks_ex_init(tavrin_callbacks_ex* callbacks, size_t size)
{
    init_sized(callbacks, size);
}

void tavrin_outcome_init(tavrin_outcome* outcome, size_t size)
{
    tavrin_outcome cleared;
    memset(&cleared, 0, sizeof cleared);
    cleared.result_name = "";
    cleared.result_meaning = "";
    init_sized(outcome, size, &cleared);
}

} // extern "C"

/* tavrin_install, and with remove_name (not NULL) tavrin_remove_package. */
static int run_call(const tavrin_options* options, const char* remove_name, unsigned long flags,
                    tavrin_outcome* outcome)
{
    if (outcome == NULL || !HOLDS(outcome->size, tavrin_outcome, error)) {
        /* Where nothing can say why, the caller's "no result" must not read
         * as "no problem". */
        if (outcome != NULL && HOLDS(outcome->size, tavrin_outcome, problem))
            outcome->problem = TAVRIN_PROBLEM_BAD_OPTIONS;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    /* The caller's own struct, extended with defaults to ours. */
    tavrin_outcome out;
    tavrin_outcome_init(&out, sizeof out);
    bool ok = false;
    try {
        install_outcome result;
        install_options o;
        if (!read_c_options(options, &o, &result.error)) {
            result.problem = INSTALL_BAD_OPTIONS;
        } else if (remove_name != NULL && (remove_name[0] == '\0' || (flags & ~TAVRIN_REMOVE_KEEP_DEVICES) != 0)) {
            result.problem = INSTALL_BAD_OPTIONS;
            result.error = remove_name[0] == '\0' ? "no name of a package to remove was given"
                                                   : "flags unknown to this library were given";
        } else if (t_in_run) {
            result.problem = INSTALL_PIPE_TAKEN;
            result.error = "tavrin_install was called from a callback of the run in progress; one run at a "
                           "time, and the installer was not started";
        } else {
            struct run_mark {
                run_mark() { t_in_run = true; }
                ~run_mark() { t_in_run = false; }
            } in_run;
            if (remove_name != NULL) {
                o.remove_name = remove_name;
                o.keep_devices = (flags & TAVRIN_REMOVE_KEEP_DEVICES) != 0;
            }
            ok = run_installation(o, &result);
        }
        out.problem = c_problem(result.problem);
        copy_cut(out.error, sizeof out.error, result.error);
        out.result_code = result.result_code;
        out.result_name = result.result_name;
        out.result_meaning = result.result_meaning;
        out.exited = result.exited ? 1 : 0;
        out.exit_code = result.exit_code;
        out.process_id = result.process_id;
        out.elevated_start = result.elevated_start ? 1 : 0;
        out.dropped_lines = result.dropped_lines;
        out.check_errors = result.check_errors;
        out.check_warnings = result.check_warnings;
        copy_cut(out.warning, sizeof out.warning, result.warning);
    } catch (const callback_failed&) {
        ok = false;
        out.problem = TAVRIN_PROBLEM_INTERNAL;
        copy_cut(out.error, sizeof out.error,
                 "a callback failed: it threw an exception, which cannot cross the C interface; the run was stopped");
    } catch (...) {
        ok = false;
        out.problem = TAVRIN_PROBLEM_INTERNAL;
        copy_cut(out.error, sizeof out.error, "the parent library ran out of memory");
    }
    give_outcome(outcome, out);
    return ok ? 1 : 0;
}

extern "C" {

int tavrin_install(const tavrin_options* options, tavrin_outcome* outcome)
{
    return run_call(options, NULL, 0, outcome);
}

int tavrin_remove_package(const tavrin_options* options, const char* name, unsigned long flags,
                          tavrin_outcome* outcome)
{
    return run_call(options, name != NULL ? name : "", flags, outcome);
}

int tavrin_check_package(const char* inf_path, const char* hardware_id,
                         void (*on_check)(void* user, int finding, const char* text), void* user)
{
    if (inf_path == NULL)
        return -1;
    try {
        std::vector<package_finding> findings = check_package(wide(inf_path), text_or_empty(hardware_id));
        int errors = 0;
        for (const package_finding& f : findings) {
            errors += f.severity == FINDING_ERROR ? 1 : 0;
            if (on_check != NULL && f.severity != FINDING_INFO)
                on_check(user, f.severity == FINDING_ERROR ? TAVRIN_FINDING_ERROR : TAVRIN_FINDING_WARNING,
                         f.text.c_str());
        }
        return errors;
    } catch (...) {
        return -1;
    }
}

int tavrin_check_package_ex(const tavrin_options* options)
{
    try {
        install_options o;
        std::string why;
        check_options check;
        if (!read_c_options(options, &o, &why) || options->inf_path == NULL ||
            !make_check_options(o.hardware_id, o.target_windows, &check))
            return -1;
        int refusing = 0;
        for (const package_finding& f : check_package(o.inf_path, check)) {
            refusing += f.severity == FINDING_ERROR || (o.warnings_are_errors && f.severity == FINDING_WARNING);
            if (o.callbacks.on_check)
                o.callbacks.on_check(f);
        }
        return refusing;
    } catch (...) {
        return -1;
    }
}

const char* tavrin_result_name(int code)
{
    const result_info* info = describe_result(code);
    return info != NULL ? info->name : "";
}

const char* tavrin_result_meaning(int code)
{
    const result_info* info = describe_result(code);
    return info != NULL ? info->meaning : "";
}

const char* tavrin_problem_name(int problem)
{
    for (const auto& p : k_problems)
        if (p.c_problem == problem)
            return install_problem_name(p.problem);
    return "unknown";
}

const char* tavrin_finding_name(int finding)
{
    return finding == TAVRIN_FINDING_ERROR     ? severity_name(FINDING_ERROR)
           : finding == TAVRIN_FINDING_WARNING ? severity_name(FINDING_WARNING)
           : finding == TAVRIN_FINDING_INFO    ? severity_name(FINDING_INFO)
                                               : "unknown";
}

const char* tavrin_message_name(int type)
{
    return type >= 0 && type <= 0xFF ? frame_type_name((uint8_t)type) : "unknown";
}

int tavrin_is_windows_version(const char* text)
{
    try {
        windows_version version;
        return text != NULL && parse_windows_version(text, &version) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int tavrin_current_user_sid(char* sid, size_t sid_size, char* error, size_t error_size)
{
    if (sid != NULL && sid_size > 0)
        sid[0] = '\0';
    if (error != NULL && error_size > 0)
        error[0] = '\0';
    DWORD err = ERROR_NOT_ENOUGH_MEMORY;
    try {
        const std::string text = current_user_sid();
        err = GetLastError();
        if (!text.empty() && sid != NULL && text.size() < sid_size) {
            memcpy(sid, text.c_str(), text.size() + 1);
            return 1;
        }
        if (!text.empty())
            err = ERROR_INSUFFICIENT_BUFFER;
        if (error != NULL && error_size > 0)
            copy_cut(error, error_size,
                     "cannot read the current user's SID" + (err != 0 ? ": " + system_error_text(err) : ""));
    } catch (...) {
        if (error != NULL && error_size > 0)
            copy_cut(error, error_size, "cannot read the current user's SID: the parent library ran out of memory");
    }
    SetLastError(err);
    return 0;
}

void tavrin_package_options_init(tavrin_package_options* options, size_t size)
{
    init_sized(options, size);
}

void tavrin_package_outcome_init(tavrin_package_outcome* outcome, size_t size)
{
    init_sized(outcome, size);
}

/* The caller's signer text as the package's signer: *chosen NULL for a
 * key of the package's own, else the user's signer opened into *held.
 * The copy of the password is wiped here. "" or why not. */
static std::string package_signer(const tavrin_package_options& o, signer* held, const signer** chosen)
{
    const std::string text = text_or_empty(HOLDS(o.size, tavrin_package_options, signer) ? o.signer : NULL);
    std::string password =
        text_or_empty(HOLDS(o.size, tavrin_package_options, password) ? o.password : NULL);
    *chosen = nullptr;
    signer_choice choice;
    std::string why;
    if (!parse_signer_text(text, &choice, &why)) {
        wipe(&password);
        return "the signer is not one: " + why;
    }
    if (!open_chosen_signer(choice, &password, held, &why))
        return "the signer cannot sign: " + why;
    if (!choice.own)
        *chosen = held;
    return "";
}

/* A path that fits its field of the outcome whole, or a failure. */
static bool copy_whole(char* out, size_t size, const std::string& text)
{
    if (text.size() >= size)
        return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

int tavrin_make_package(const tavrin_package_options* options, tavrin_package_outcome* outcome)
{
    if (outcome == NULL || !HOLDS(outcome->size, tavrin_package_outcome, error)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    tavrin_package_outcome out;
    tavrin_package_outcome_init(&out, sizeof out);
    bool made = false;
    try {
        std::string error, fields;
        if (options == NULL || !HOLDS(options->size, tavrin_package_options, vendor)) {
            fields = "options";
            error = "the package options are missing, or their size is too small to hold vendor "
                    "(tavrin_package_options_init sets it)";
        } else {
            const tavrin_package_options& o = *options;
            package_request request;
            request.folder = wide(text_or_empty(o.folder));
            request.device.vid = text_or_empty(o.vid);
            request.device.pid = text_or_empty(o.pid);
            request.device.mi = text_or_empty(o.mi);
            request.device.device_name = text_or_empty(o.device_name);
            request.device.vendor = text_or_empty(o.vendor);
            if (HOLDS(o.size, tavrin_package_options, interface_guid))
                request.device.interface_guid = text_or_empty(o.interface_guid);
            if (HOLDS(o.size, tavrin_package_options, driver_version))
                request.device.driver_version = text_or_empty(o.driver_version);
            request.replace = HOLDS(o.size, tavrin_package_options, replace) && o.replace != 0;
            signer held;
            const std::string signer_error = package_signer(o, &held, &request.signer);
            package_outcome result;
            if (!signer_error.empty()) {
                fields = "signer";
                error = signer_error;
            } else {
                result = make_package(request);
                for (const device_field_fault& f : result.faults) {
                    fields += (fields.empty() ? "" : ",") + f.field;
                    error += (error.empty() ? "" : "\n") + f.message;
                }
                if (result.faults.empty())
                    error = result.error;
                out.check_refused = result.check_findings.empty() ? 0 : 1;
            }
            if (fields.empty() && error.empty()) {
                const made_package& m = result.made;
                made = copy_whole(out.inf_path, sizeof out.inf_path, utf8(m.inf_path)) &&
                       copy_whole(out.catalog_path, sizeof out.catalog_path, utf8(m.catalog_path)) &&
                       copy_whole(out.certificate_path, sizeof out.certificate_path, utf8(m.certificate_path));
                if (!made)
                    error = "the package was made, but its paths are longer than the outcome holds: " +
                            utf8(m.inf_path);
                copy_cut(out.hardware_id, sizeof out.hardware_id, m.hardware_id);
                copy_cut(out.interface_guid, sizeof out.interface_guid, m.interface_guid);
                out.new_interface_guid = m.new_interface_guid ? 1 : 0;
                out.self_signed = m.self_signed ? 1 : 0;
                copy_cut(out.next_steps, sizeof out.next_steps, package_next_steps(m));
            }
        }
        out.usage_error = fields.empty() ? 0 : 1;
        copy_cut(out.fields, sizeof out.fields, fields);
        copy_cut(out.error, sizeof out.error, error);
    } catch (...) {
        made = false;
        out.usage_error = 0;
        copy_cut(out.error, sizeof out.error, "the parent library ran out of memory; no package was made");
    }
    give_outcome(outcome, out);
    return made ? 1 : 0;
}

} // extern "C"
