/*
 * tavrin/parent.hpp: the parent library for C++17, header-only, over the C
 * interface of tavrin/parent.h (link tavrin_parent.dll or the static
 * library as for C). Everything the C interface promises holds here too:
 * threads, one run per machine, callbacks on the calling thread inside the
 * call, in the order the messages came.
 *
 * - Owning types: options and outcome hold std::string, nothing borrowed;
 *   an empty text means what NULL or "" means in the C struct.
 * - Texts in are std::string_view, texts out std::string, all UTF-8.
 * - The callbacks are std::function members of tavrin::parent::callbacks
 *   (a lambda with its captures, a bound member, a free function); one
 *   left empty is not called. A callback's std::string_view is valid until
 *   it returns.
 * - An exception a callback throws does not cross the C interface: it is
 *   kept, later callbacks of the run are not called, the run goes on to
 *   its end as the library decides, and install() or check_package()
 *   rethrows it when the call returns. Otherwise these functions throw
 *   only std::bad_alloc, while copying texts.
 */
#ifndef TAVRIN_PARENT_HPP
#define TAVRIN_PARENT_HPP

#include <tavrin/parent.h>

#include <stddef.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin {
namespace parent {

/* A finding of the package check, whole (tavrin_check_finding, owned). */
struct finding {
    int severity = TAVRIN_FINDING_WARNING; /* enum tavrin_finding */
    std::string rule;                      /* "catalog-absent" */
    std::string section;                   /* "" for the package as a whole */
    std::string key;
    unsigned long line = 0; /* from 1; 0 when no one line is meant */
    std::string text;
};

/* The callbacks of one run, each as in tavrin_callbacks_ex. */
struct callbacks {
    std::function<void(std::string_view text)> on_log;
    std::function<void(std::string_view text)> on_setup_log;
    std::function<void(int request, std::string_view reply)> on_request;
    std::function<void()> on_busy_begin;
    std::function<void()> on_busy_end;
    std::function<void()> on_work_done;
    std::function<void(int code)> on_result;
    std::function<void(bool runas)> on_starting;
    /* every finding of the package check, information included */
    std::function<void(const finding& f)> on_finding;
};

/* tavrin_options, owned; the defaults are the C interface's. */
struct options {
    std::string inf_path;
    std::string installer; /* "": beside tavrin_parent.dll (or the program) */
    std::string device_id; /* "": no value, as for the C struct */
    std::string hardware_id;
    std::string user_sid;
    int elevation = TAVRIN_ELEVATE_IF_NEEDED; /* enum tavrin_elevation */
    unsigned long time_limit_ms = 0;          /* 0: the library's default */
    unsigned long closing_limit_ms = 0;       /* 0: the library's default */
    bool skip_check = false;
    bool warnings_are_errors = false;
    std::string target_windows; /* "": the running Windows; "none"; or a version */
    void* owner_window = nullptr; /* an HWND */
    void* cancel_event = nullptr; /* a HANDLE to the caller's manual-reset event */
    bool trust_signer = false;    /* trust the package's own signer first (tavrin_options) */
};

/* tavrin_outcome, owned. */
struct outcome {
    bool ok = false; /* a result arrived: tavrin_install returned 1 */
    int problem = TAVRIN_PROBLEM_NONE; /* enum tavrin_problem */
    std::string error;   /* "" without a problem */
    std::string warning; /* "" when nothing went wrong after the result */
    int result_code = 0;
    std::string result_name;    /* "" for a code outside the table */
    std::string result_meaning;
    bool exited = false;
    unsigned long exit_code = 0;
    unsigned long process_id = 0;
    bool elevated_start = false;
    size_t dropped_lines = 0;
    int check_errors = 0;
    int check_warnings = 0;
};

namespace detail {

/* What the C callbacks reach through their user pointer. */
struct run_state {
    const callbacks* cb;
    std::exception_ptr failure;
};

inline const char* text_or_null(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

/* Calls f unless an earlier callback threw; keeps what f throws. */
template <typename F> void guarded(void* user, F f)
{
    run_state* s = static_cast<run_state*>(user);
    if (s->failure)
        return;
    try {
        f(*s->cb);
    } catch (...) {
        s->failure = std::current_exception();
    }
}

inline void on_log(void* user, const char* text)
{
    guarded(user, [text](const callbacks& c) { c.on_log(text); });
}
inline void on_setup_log(void* user, const char* text)
{
    guarded(user, [text](const callbacks& c) { c.on_setup_log(text); });
}
inline void on_request(void* user, int request, const char* reply)
{
    guarded(user, [request, reply](const callbacks& c) { c.on_request(request, reply); });
}
inline void on_busy_begin(void* user)
{
    guarded(user, [](const callbacks& c) { c.on_busy_begin(); });
}
inline void on_busy_end(void* user)
{
    guarded(user, [](const callbacks& c) { c.on_busy_end(); });
}
inline void on_work_done(void* user)
{
    guarded(user, [](const callbacks& c) { c.on_work_done(); });
}
inline void on_result(void* user, int code)
{
    guarded(user, [code](const callbacks& c) { c.on_result(code); });
}
inline void on_starting(void* user, int runas)
{
    guarded(user, [runas](const callbacks& c) { c.on_starting(runas != 0); });
}
inline void on_finding(void* user, const tavrin_check_finding* f)
{
    guarded(user, [f](const callbacks& c) {
        finding whole;
        whole.severity = f->finding;
        whole.rule = f->rule;
        whole.section = f->section;
        whole.key = f->key;
        whole.line = f->line;
        whole.text = f->text;
        c.on_finding(whole);
    });
}

/* The C callbacks for the ones set, with state as their user. */
inline tavrin_callbacks_ex c_callbacks(const callbacks& cb, run_state* state)
{
    tavrin_callbacks_ex c;
    tavrin_callbacks_ex_init(&c, sizeof c);
    c.user = state;
    c.on_log = cb.on_log ? on_log : nullptr;
    c.on_setup_log = cb.on_setup_log ? on_setup_log : nullptr;
    c.on_request = cb.on_request ? on_request : nullptr;
    c.on_busy_begin = cb.on_busy_begin ? on_busy_begin : nullptr;
    c.on_busy_end = cb.on_busy_end ? on_busy_end : nullptr;
    c.on_work_done = cb.on_work_done ? on_work_done : nullptr;
    c.on_result = cb.on_result ? on_result : nullptr;
    c.on_starting = cb.on_starting ? on_starting : nullptr;
    c.on_finding = cb.on_finding ? on_finding : nullptr;
    return c;
}

/* The C options over o's texts, which must outlive the call. */
inline tavrin_options c_options(const options& o, const tavrin_callbacks_ex* callbacks)
{
    tavrin_options c;
    tavrin_options_init(&c, sizeof c);
    c.inf_path = o.inf_path.c_str();
    c.installer = text_or_null(o.installer);
    c.device_id = text_or_null(o.device_id);
    c.hardware_id = text_or_null(o.hardware_id);
    c.user_sid = text_or_null(o.user_sid);
    c.elevation = o.elevation;
    c.time_limit_ms = o.time_limit_ms;
    c.closing_limit_ms = o.closing_limit_ms;
    c.skip_check = o.skip_check ? 1 : 0;
    c.warnings_are_errors = o.warnings_are_errors ? 1 : 0;
    c.target_windows = text_or_null(o.target_windows);
    c.owner_window = o.owner_window;
    c.cancel_event = o.cancel_event;
    c.trust_signer = o.trust_signer ? 1 : 0;
    c.callbacks_ex = callbacks;
    return c;
}

} // namespace detail

namespace detail {

/* The C outcome of a call that returned ok, as the C++ one. */
inline outcome from_c(int ok, const tavrin_outcome& c_out)
{
    outcome out;
    out.ok = ok != 0;
    out.problem = c_out.problem;
    out.error = c_out.error;
    out.result_code = c_out.result_code;
    out.result_name = c_out.result_name != nullptr ? c_out.result_name : "";
    out.result_meaning = c_out.result_meaning != nullptr ? c_out.result_meaning : "";
    out.exited = c_out.exited != 0;
    out.exit_code = c_out.exit_code;
    out.process_id = c_out.process_id;
    out.elevated_start = c_out.elevated_start != 0;
    out.dropped_lines = c_out.dropped_lines;
    out.check_errors = c_out.check_errors;
    out.check_warnings = c_out.check_warnings;
    /* an older library leaves the 1.1 fields out */
    if (TAVRIN_OUTCOME_HAS(&c_out, warning))
        out.warning = c_out.warning;
    return out;
}

/* One call of run (tavrin_install or tavrin_remove_package) with o's
 * options and cb's callbacks; a callback's exception is rethrown after it. */
template <typename Run> outcome run_call(const options& o, const callbacks& cb, Run run)
{
    run_state state{&cb, nullptr};
    const tavrin_callbacks_ex c_cb = c_callbacks(cb, &state);
    const tavrin_options c_o = c_options(o, &c_cb);
    tavrin_outcome c_out;
    tavrin_outcome_init(&c_out, sizeof c_out);
    const int ok = run(&c_o, &c_out);
    if (state.failure)
        std::rethrow_exception(state.failure);
    return from_c(ok, c_out);
}

} // namespace detail

/* Runs one installation (tavrin_install). */
inline outcome install(const options& o, const callbacks& cb = callbacks())
{
    return detail::run_call(o, cb, [](const tavrin_options* c_o, tavrin_outcome* c_out) {
        return tavrin_install(c_o, c_out);
    });
}

/* (1.2) Removes a driver package that tavrin-installer installed, named by
 * its published INF name, original INF name or hardware id
 * (tavrin_remove_package); keep_devices: the devices keep the driver they
 * run. Of o, the installer, elevation, time limits, owner window and
 * cancel event are used. */
inline outcome remove_package(std::string_view name, bool keep_devices, const options& o,
                              const callbacks& cb = callbacks())
{
    const std::string text(name);
    return detail::run_call(o, cb, [&text, keep_devices](const tavrin_options* c_o, tavrin_outcome* c_out) {
        return tavrin_remove_package(c_o, text.c_str(), keep_devices ? TAVRIN_REMOVE_KEEP_DEVICES : 0UL, c_out);
    });
}

/* The package check alone, as install() would make it with o
 * (tavrin_check_package_ex): each finding to on_finding. Returns the number
 * of findings that refuse the package, or -1 as the C function does. */
inline int check_package(const options& o, const std::function<void(const finding& f)>& on_finding)
{
    callbacks cb;
    cb.on_finding = on_finding;
    detail::run_state state{&cb, nullptr};
    const tavrin_callbacks_ex c_cb = detail::c_callbacks(cb, &state);
    const tavrin_options c_o = detail::c_options(o, &c_cb);
    const int refusing = tavrin_check_package_ex(&c_o);
    if (state.failure)
        std::rethrow_exception(state.failure);
    return refusing;
}

inline std::string version()
{
    return tavrin_version();
}

inline std::string result_name(int code)
{
    return tavrin_result_name(code);
}

inline std::string result_meaning(int code)
{
    return tavrin_result_meaning(code);
}

inline std::string problem_name(int problem)
{
    return tavrin_problem_name(problem);
}

/* (1.2) */
inline std::string finding_name(int severity)
{
    return tavrin_finding_name(severity);
}

/* (1.2) */
inline std::string message_name(int type)
{
    return tavrin_message_name(type);
}

/* (1.2) True for a Windows version as target_windows takes one. */
inline bool is_windows_version(std::string_view text)
{
    const std::string whole(text);
    return whole.find('\0') == std::string::npos && tavrin_is_windows_version(whole.c_str()) != 0;
}

/* (1.2) The SID of the user this process runs as; "" when it cannot be
 * read, with why in *error (for people) where error is not null. */
inline std::string current_user_sid(std::string* error = nullptr)
{
    char sid[TAVRIN_SID_TEXT_SIZE];
    char why[1024];
    if (tavrin_current_user_sid(sid, sizeof sid, why, sizeof why))
        return sid;
    if (error != nullptr)
        *error = why;
    return "";
}

/* (1.2) tavrin_catalog_options, owned. */
struct catalog_options {
    std::string inf_path;
    bool sha1 = false;    /* SHA-1 members (CatalogVersion 1); SHA-256 otherwise */
    std::string signer;   /* "" or "self", or "pfx:FILE" */
    std::string password; /* the PFX's; "" for none */
};

/* (1.2) What make_catalog did (tavrin_catalog_outcome, owned). */
struct catalog_outcome {
    bool ok = false;
    std::string error;            /* "" when the catalog was made */
    std::string catalog_path;
    std::string certificate_path; /* the .cer of a "self" signer, else "" */
};

/* (1.2) Makes and signs the package's catalog (tavrin_make_catalog). */
inline catalog_outcome make_catalog(const catalog_options& o)
{
    tavrin_catalog_options c;
    tavrin_catalog_options_init(&c, sizeof c);
    c.inf_path = o.inf_path.c_str();
    c.sha1 = o.sha1 ? 1 : 0;
    c.signer = detail::text_or_null(o.signer);
    c.password = detail::text_or_null(o.password);
    tavrin_catalog_outcome made;
    tavrin_catalog_outcome_init(&made, sizeof made);
    catalog_outcome out;
    out.ok = tavrin_make_catalog(&c, &made) != 0;
    out.error = made.error;
    out.catalog_path = made.catalog_path;
    out.certificate_path = made.certificate_path;
    return out;
}

/* (1.2) tavrin_package_options, owned; "" as NULL. */
struct package_options {
    std::string folder;
    std::string vid, pid, mi; /* mi "": the whole device */
    std::string device_name, vendor;
    std::string interface_guid; /* "": a new one */
    std::string driver_version; /* "": 1.0.0.0 */
    bool replace = false;
    std::string signer;          /* "" or "self", or "pfx:PATH" */
    std::string password; /* for a PFX */
};

/* (1.2) tavrin_package_outcome, owned. */
struct package_outcome {
    bool made = false;        /* tavrin_make_package returned 1 */
    bool usage_error = false; /* a field was refused; nothing written */
    std::string fields;       /* the fields refused, joined by ',', in the order of error's lines */
    std::string error;        /* a sentence per line */
    bool check_refused = false; /* what was made failed the package check */
    std::string inf_path, catalog_path, certificate_path;
    std::string hardware_id, interface_guid;
    bool new_interface_guid = false;
    bool self_signed = false;
    std::string next_steps;
};

/* (1.2) Makes the package of o (tavrin_make_package). A text with a NUL
 * in it is refused as a usage error: the C interface would see less of it. */
inline package_outcome make_package(const package_options& o)
{
    package_outcome out;
    const struct {
        const char* field;
        const std::string* text;
    } texts[] = {{"folder", &o.folder},
                 {"vid", &o.vid},
                 {"pid", &o.pid},
                 {"mi", &o.mi},
                 {"device-name", &o.device_name},
                 {"vendor", &o.vendor},
                 {"interface-guid", &o.interface_guid},
                 {"driver-version", &o.driver_version},
                 {"signer", &o.signer},
                 {"password", &o.password}};
    for (const auto& t : texts) {
        if (t.text->find('\0') != std::string::npos) {
            out.usage_error = true;
            out.fields = t.field;
            out.error = std::string("the ") + t.field + " holds a NUL character";
            return out;
        }
    }
    tavrin_package_options c_o;
    tavrin_package_options_init(&c_o, sizeof c_o);
    c_o.folder = o.folder.c_str();
    c_o.vid = o.vid.c_str();
    c_o.pid = o.pid.c_str();
    c_o.mi = detail::text_or_null(o.mi);
    c_o.device_name = o.device_name.c_str();
    c_o.vendor = o.vendor.c_str();
    c_o.interface_guid = detail::text_or_null(o.interface_guid);
    c_o.driver_version = detail::text_or_null(o.driver_version);
    c_o.replace = o.replace ? 1 : 0;
    c_o.signer = detail::text_or_null(o.signer);
    c_o.password = detail::text_or_null(o.password);
    tavrin_package_outcome c_out;
    tavrin_package_outcome_init(&c_out, sizeof c_out);
    out.made = tavrin_make_package(&c_o, &c_out) != 0;
    out.usage_error = c_out.usage_error != 0;
    out.fields = c_out.fields;
    out.error = c_out.error;
    out.check_refused = c_out.check_refused != 0;
    out.inf_path = c_out.inf_path;
    out.catalog_path = c_out.catalog_path;
    out.certificate_path = c_out.certificate_path;
    out.hardware_id = c_out.hardware_id;
    out.interface_guid = c_out.interface_guid;
    out.new_interface_guid = c_out.new_interface_guid != 0;
    out.self_signed = c_out.self_signed != 0;
    out.next_steps = c_out.next_steps;
    return out;
}

} // namespace parent
} // namespace tavrin

#endif
