/*
 * The C interface's options and callbacks of every size a caller may give:
 * one byte short of a field's end, the field keeps its default; one byte
 * past it, the field is taken and the next keeps its default. A field cut
 * short is never taken in part (a pointer cut in half would be called).
 */
#include "parent/c_interface/c_options.h"
#include "parent/c_interface/c_struct.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace tavrin;

namespace {



/* Which C callback was reached, and with which user. */
std::vector<std::string> g_reached;
// The tests use just the addresses of these two: one is the user of the embedded callbacks, the
// other that of callbacks_ex, so the pointer a callback gets back shows which struct it was read
// from.
int g_embedded_user, g_ex_user;

// Any other pointer, null included, gives "no user", so a callback reached with a lost user shows
// up in the text the tests compare, such as "on_log ex".
const char* user_name(void* user)
{
    return user == &g_embedded_user ? "embedded" : user == &g_ex_user ? "ex" : "no user";
}
void reach(const char* what, void* user) { g_reached.push_back(std::string(what) + " " + user_name(user)); }
void c_on_log(void* user, const char*) { reach("on_log", user); }
void c_on_setup_log(void* user, const char*) { reach("on_setup_log", user); }
void c_on_request(void* user, int, const char*) { reach("on_request", user); }
void c_on_busy_begin(void* user) { reach("on_busy_begin", user); }
void c_on_busy_end(void* user) { reach("on_busy_end", user); }
void c_on_work_done(void* user) { reach("on_work_done", user); }
void c_on_result(void* user, int) { reach("on_result", user); }
void c_on_check(void* user, int, const char*) { reach("on_check", user); }
void c_on_starting(void* user, int) { reach("on_starting", user); }
void c_on_finding(void* user, const tavrin_check_finding*) { reach("on_finding", user); }

/* Every field set to a value other than its default. */
tavrin_callbacks_ex full_callbacks_ex()
{
    tavrin_callbacks_ex cb;
    // The first test passes the struct on with the size this call leaves in it; the second
    // overwrites size in its own copy.
    tavrin_callbacks_ex_init(&cb, sizeof cb);
    cb.user = &g_ex_user;
    cb.on_log = c_on_log;
    cb.on_setup_log = c_on_setup_log;
    cb.on_request = c_on_request;
    cb.on_busy_begin = c_on_busy_begin;
    cb.on_busy_end = c_on_busy_end;
    cb.on_work_done = c_on_work_done;
    cb.on_result = c_on_result;
    cb.on_check = c_on_check;
    cb.on_starting = c_on_starting;
    cb.on_finding = c_on_finding;
    return cb;
}

// The pointer ex is stored, not the struct behind it, so the caller must keep ex alive until the
// options have been read. on_log is set in the embedded callbacks too, with another user, which is
// how log_reaches can tell the two sources apart.
tavrin_options full_options(const tavrin_callbacks_ex* ex)
{
    tavrin_options o;
    tavrin_options_init(&o, sizeof o);
    o.inf_path = "C:\\drivers\\a.inf";
    o.installer = "C:\\tools\\tavrin-installer.exe";
    o.device_id = "USB\\VID_1209&PID_0001\\SN1";
    o.hardware_id = "USB\\VID_1209&PID_0001";
    o.user_sid = "S-1-5-21-1";
    o.elevation = TAVRIN_ELEVATE_NEVER;
    o.time_limit_ms = 1234;
    o.skip_check = 1;
    o.callbacks.user = &g_embedded_user;
    o.callbacks.on_log = c_on_log;
    o.callbacks_ex = ex;
    o.closing_limit_ms = 4321;
    // A made-up handle, like cancel_event below: the tests compare the values and open neither.
    o.owner_window = (void*)(uintptr_t)0x1234;
    o.target_windows = "10.0.19045";
    o.warnings_are_errors = 1;
    o.cancel_event = (void*)(uintptr_t)0x5678;
    o.trust_signer = 1;
    return o;
}

/* Which callback the options' on_log reaches: "on_log embedded", "on_log
 * ex", or "" when there is none. */
std::string log_reaches(const install_options& o)
{
    if (!o.callbacks.on_log)
        return "";
    // Cleared first, so that entry 0 can come only from the call that follows.
    g_reached.clear();
    o.callbacks.on_log("line");
    return g_reached.empty() ? "" : g_reached[0];
}

/* Which C callback a finding reaches. */
std::string finding_reaches(const install_options& o)
{
    if (!o.callbacks.on_check)
        return "";
    g_reached.clear();
    package_finding f;
    f.severity = FINDING_WARNING;
    o.callbacks.on_check(f);
    return g_reached.empty() ? "" : g_reached[0];
}

// A row of a table of fields. end is the offset just past the field's last byte, so a struct of
// size bytes holds the field whole when end <= size. The first row is the size field itself, which
// has no taken.
struct field {
    const char* name;
    size_t end;
    /* The caller's value is in o (read succeeded). */
    std::function<bool(const install_options& o)> taken;
};

// Reads the struct one byte to either side of each field's end, from the second row on, and checks
// all the rows at each size. With 8-byte fields, say, inf_path ends at 16 and installer at 24: at
// 15 bytes both are cut, at 17 inf_path is whole and installer still cut.
void expect_whole_fields(const char* what, const std::vector<field>& fields, const std::function<bool(size_t, install_options*)>& read)
{
    for (size_t i = 1; i < fields.size(); i++) {
        for (int side : {-1, +1}) {
            const size_t size = fields[i].end + side;
            SCOPED_TRACE(testing::Message() << what << " of " << size << " bytes: one byte "
                                            << (side < 0 ? "short of" : "past") << " the end of " << fields[i].name);
            // New for each size, so that a field taken in an earlier round cannot pass as taken in
            // this one.
            install_options o;
            const bool ok = read(size, &o);
            for (const field& f : fields) {
                // The size row's taken is an empty std::function, and calling it would throw.
                if (f.end == fields[0].end)
                    continue;
                const bool whole = f.end <= size;
                // After a failed read no field counts as taken, and taken is not called. The rows
                // whose taken just returns true, inf_path and user, thus test the read itself: it
                // must fail one byte short of their end and succeed from there on.
                EXPECT_EQ(whole, ok && f.taken(o)) << f.name << (whole ? " is whole and taken" : " is cut: not taken");
            }
        }
    }
}

// Here only the outer struct is cut; ex keeps its full size. With callbacks whole and callbacks_ex
// cut, a log line must reach the embedded callback; once callbacks_ex is whole, it must reach the
// one in ex instead.
TEST(COptions, OfOptionsOfAnySizeOnlyWholeFieldsAreTaken)
{
    const tavrin_callbacks_ex ex = full_callbacks_ex();
    /* In their order; callbacks_ex reaches the callbacks of its own. */
    const std::vector<field> fields = {
        {"size", FIELD_END(tavrin_options, size), nullptr},
        {"inf_path", FIELD_END(tavrin_options, inf_path), [](const install_options&) { return true; }},
        {"installer", FIELD_END(tavrin_options, installer),
         [](const install_options& o) { return o.installer == L"C:\\tools\\tavrin-installer.exe"; }},
        {"device_id", FIELD_END(tavrin_options, device_id),
         [](const install_options& o) { return o.device_id == "USB\\VID_1209&PID_0001\\SN1"; }},
        {"hardware_id", FIELD_END(tavrin_options, hardware_id),
         [](const install_options& o) { return o.hardware_id == "USB\\VID_1209&PID_0001"; }},
        {"user_sid", FIELD_END(tavrin_options, user_sid),
         [](const install_options& o) { return o.user_sid == "S-1-5-21-1"; }},
        {"elevation", FIELD_END(tavrin_options, elevation),
         [](const install_options& o) { return o.elevate == ELEVATE_NEVER; }},
        {"time_limit_ms", FIELD_END(tavrin_options, time_limit_ms),
         [](const install_options& o) { return o.time_limit_ms == 1234; }},
        {"skip_check", FIELD_END(tavrin_options, skip_check), [](const install_options& o) { return !o.check; }},
        {"callbacks", FIELD_END(tavrin_options, callbacks),
         [](const install_options& o) { return log_reaches(o) != ""; }},
        {"callbacks_ex", FIELD_END(tavrin_options, callbacks_ex),
         [](const install_options& o) { return log_reaches(o) == "on_log ex"; }},
        {"closing_limit_ms", FIELD_END(tavrin_options, closing_limit_ms),
         [](const install_options& o) { return o.closing_limit_ms == 4321; }},
        {"owner_window", FIELD_END(tavrin_options, owner_window),
         [](const install_options& o) { return o.owner_window == (HWND)(uintptr_t)0x1234; }},
        {"target_windows", FIELD_END(tavrin_options, target_windows),
         [](const install_options& o) { return o.target_windows == "10.0.19045"; }},
        {"warnings_are_errors", FIELD_END(tavrin_options, warnings_are_errors),
         [](const install_options& o) { return o.warnings_are_errors; }},
        {"cancel_event", FIELD_END(tavrin_options, cancel_event),
         [](const install_options& o) { return o.cancel_event == (HANDLE)(uintptr_t)0x5678; }},
        {"trust_signer", FIELD_END(tavrin_options, trust_signer), [](const install_options& o) { return o.trust_signer; }},
    };
    /* The last field is an int: the struct's alignment pads it. */
    const size_t padded = (fields.back().end + alignof(tavrin_options) - 1) / alignof(tavrin_options) * alignof(tavrin_options);
    // padded rounds the last row's end up to the alignment: an end of 140 aligned to 8 gives 147 /
    // 8 * 8 = 144. A field added at the end without a row breaks this once it outgrows the
    // padding.
    EXPECT_EQ(sizeof(tavrin_options), padded) << "every field has a row";
    // Catches what the size cannot: a field added in the middle moves both sides alike, and a
    // small one at the end can hide in the padding, but either changes the count.
    EXPECT_EQ(field_count<tavrin_options>(), fields.size()) << "every field has a row";
    expect_whole_fields("options", fields, [&ex](size_t size, install_options* o) {
        tavrin_options in = full_options(&ex);
        // Only the stated size shrinks; the bytes beyond it still hold the full values. A reader
        // that ignored size would find a usable value there, and the row would fail.
        in.size = size;
        std::string why;
        return read_c_options(&in, o, &why);
    });
}

TEST(COptions, OfCallbacksOfAnySizeOnlyWholeFieldsAreTaken)
{
    // Turns a check of the callbacks into one of the options that hold them. has is captured by
    // value, because the returned lambda outlives this call.
    auto set = [](bool (*has)(const install_callbacks&)) {
        return [has](const install_options& o) { return has(o.callbacks); };
    };
    const std::vector<field> fields = {
        {"size", FIELD_END(tavrin_callbacks_ex, size), nullptr},
        {"user", FIELD_END(tavrin_callbacks_ex, user), [](const install_options&) { return true; }},
        {"on_log", FIELD_END(tavrin_callbacks_ex, on_log), set([](const install_callbacks& c) { return (bool)c.on_log; })},
        {"on_setup_log", FIELD_END(tavrin_callbacks_ex, on_setup_log),
         set([](const install_callbacks& c) { return (bool)c.on_setup_log; })},
        {"on_request", FIELD_END(tavrin_callbacks_ex, on_request),
         set([](const install_callbacks& c) { return (bool)c.on_request; })},
        {"on_busy_begin", FIELD_END(tavrin_callbacks_ex, on_busy_begin),
         set([](const install_callbacks& c) { return (bool)c.on_busy_begin; })},
        {"on_busy_end", FIELD_END(tavrin_callbacks_ex, on_busy_end),
         set([](const install_callbacks& c) { return (bool)c.on_busy_end; })},
        {"on_work_done", FIELD_END(tavrin_callbacks_ex, on_work_done),
         set([](const install_callbacks& c) { return (bool)c.on_work_done; })},
        {"on_result", FIELD_END(tavrin_callbacks_ex, on_result),
         set([](const install_callbacks& c) { return (bool)c.on_result; })},
        /* A finding goes to on_finding where it is set, else to on_check. */
        {"on_check", FIELD_END(tavrin_callbacks_ex, on_check),
         [](const install_options& o) { return finding_reaches(o) != ""; }},
        {"on_starting", FIELD_END(tavrin_callbacks_ex, on_starting),
         set([](const install_callbacks& c) { return (bool)c.on_starting; })},
        {"on_finding", FIELD_END(tavrin_callbacks_ex, on_finding),
         [](const install_options& o) { return finding_reaches(o) == "on_finding ex"; }},
    };
    // No padding follows the last pointer, so the largest size tried is one byte more than the
    // struct, as from a caller whose struct is longer; all the fields known here must still be
    // taken.
    EXPECT_EQ(sizeof(tavrin_callbacks_ex), fields.back().end) << "every field has a row";
    EXPECT_EQ(field_count<tavrin_callbacks_ex>(), fields.size()) << "every field has a row";
    expect_whole_fields("callbacks_ex", fields, [](size_t size, install_options* o) {
        // Gone when this lambda returns, while finding_reaches calls the callbacks afterwards, so
        // the options read must hold copies and not a pointer to ex.
        tavrin_callbacks_ex ex = full_callbacks_ex();
        ex.size = size;
        // The embedded callbacks have an on_log as well, yet the on_log row expects none while the
        // one in ex is cut: a callbacks_ex that is given replaces the embedded callbacks and does
        // not fill its gaps from them.
        tavrin_options in = full_options(&ex);
        std::string why;
        return read_c_options(&in, o, &why);
    });
}

} // namespace
