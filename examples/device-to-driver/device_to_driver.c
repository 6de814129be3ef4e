/*
 * device_to_driver: takes a USB device from "no driver" to working WinUSB
 * and back with the tavrin parent library, one call a step:
 *   1. tavrin_list_devices     find the device and what it runs today
 *   2. tavrin_make_package     a signed WinUSB package for it, in FOLDER
 *   3. tavrin_install          install it, trusting the package's own signer
 *   4. tavrin_remove_package   remove it again, with the trust it brought
 *
 *   device_to_driver [--keep] FOLDER [VID PID]
 * VID and PID default to 1209 and 0001, the sample device. --keep stops
 * after step 3, leaving the driver installed. The device need not be
 * attached: then step 3 stages the package, and Windows installs it when
 * the device is plugged in.
 * Trusting a package's own certificate is for your own machines: a
 * package given to others is signed by a certificate Windows already
 * trusts, and installed without trust_signer.
 * Exit code: 0 when every step worked, 1 when one failed (it says which),
 * 2 for bad arguments.
 */
#include <tavrin/parent.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

#define ID_SIZE 64

struct wanted {
    char hardware_id[ID_SIZE]; /* "USB\VID_1209&PID_0001" */
    char instance_id[512];     /* "" until the list finds the device */
    int found;
};

/* Every hardware id of a device holds the short one, some with &REV_ or
 * &MI_ after it; Windows writes hexadecimal digits in either case. */
static int names_device(const tavrin_device* device, const char* hardware_id)
{
    size_t i;
    for (i = 0; i < device->hardware_id_count; i++)
        if (_stricmp(device->hardware_ids[i], hardware_id) == 0)
            return 1;
    return 0;
}

static int on_device(void* context, const tavrin_device* device)
{
    struct wanted* w = (struct wanted*)context;
    const char* first = device->hardware_id_count > 0 ? device->hardware_ids[0] : device->instance_id;

    printf("  %s  %s: %s\n", first, device->description,
           device->has_driver ? device->driver_inf : "no driver");
    if (!w->found && names_device(device, w->hardware_id)) {
        w->found = 1;
        (void)snprintf(w->instance_id, sizeof w->instance_id, "%s", device->instance_id);
        printf("    that is the device: %s, driver %s%s%s, problem: %s\n", device->instance_id,
               device->has_driver ? device->driver_inf : "none", device->has_driver ? " " : "",
               device->has_driver ? device->driver_version : "", device->problem_text);
    }
    return 0;
}

/* Step 1, and again after the installation: returns 0 when no list came. */
static int list_devices(struct wanted* w)
{
    tavrin_device_list_options options;
    int count;

    tavrin_device_list_options_init(&options, sizeof options);
    w->found = 0;
    count = tavrin_list_devices(&options, on_device, w);
    if (count < 0) {
        printf("  no device list: error %lu\n", GetLastError());
        return 0;
    }
    if (!w->found)
        printf("  %s is not attached\n", w->hardware_id);
    return 1;
}

/* A line of the installer's log; some end in a line end of their own. */
static void on_log(void* user, const char* text)
{
    (void)user;
    printf("    %.*s\n", (int)strcspn(text, "\r\n"), text);
}

static void on_starting(void* user, int runas)
{
    (void)user;
    if (runas)
        printf("    (Windows asks for consent)\n");
}

/* What an installation and a removal share: the installer beside this
 * program, its log here, the consent prompt in front of this console. */
static void run_options(tavrin_options* options, tavrin_callbacks_ex* callbacks)
{
    tavrin_options_init(options, sizeof *options);
    tavrin_callbacks_ex_init(callbacks, sizeof *callbacks);
    callbacks->on_log = on_log;
    callbacks->on_starting = on_starting;
    options->callbacks_ex = callbacks;
    options->elevation = TAVRIN_ELEVATE_IF_NEEDED;
    options->time_limit_ms = 300000;
    options->owner_window = GetConsoleWindow();
}

/* Returns 1 when the installer ran and reported success. */
static int reported_success(int ok, const tavrin_outcome* outcome)
{
    if (!ok) {
        printf("  no result (%s): %s\n", tavrin_problem_name(outcome->problem), outcome->error);
        return 0;
    }
    if (outcome->result_code == TAVRIN_RC_SUCCESS) {
        printf("  result 0 %s\n", outcome->result_name);
        return 1;
    }
    printf("  result %d %s: %s\n", outcome->result_code, outcome->result_name, outcome->result_meaning);
    return 0;
}

static int make_package(const char* folder, const char* vid, const char* pid, tavrin_package_outcome* made)
{
    tavrin_package_options options;

    tavrin_package_options_init(&options, sizeof options);
    options.folder = folder;
    options.vid = vid;
    options.pid = pid;
    options.device_name = "Tavrin Sample Device";
    options.vendor = "Tavrin";
    options.replace = 1; /* a second run makes the package again in the same folder */
    tavrin_package_outcome_init(made, sizeof *made);
    if (!tavrin_make_package(&options, made)) {
        printf("  no package:\n%s\n", made->error);
        return 0;
    }
    printf("  %s\n  %s\n  %s\n  interface GUID %s\n", made->inf_path, made->catalog_path, made->certificate_path,
           made->interface_guid);
    return 1;
}

static int install(const struct wanted* w, const char* inf_path)
{
    tavrin_options options;
    tavrin_callbacks_ex callbacks;
    tavrin_outcome outcome;

    run_options(&options, &callbacks);
    options.inf_path = inf_path;
    options.hardware_id = w->hardware_id;
    options.device_id = w->found ? w->instance_id : NULL;
    options.trust_signer = 1; /* the package's own certificate: our own machine */
    tavrin_outcome_init(&outcome, sizeof outcome);
    return reported_success(tavrin_install(&options, &outcome), &outcome);
}

static const char* file_name(const char* path)
{
    const char* slash = strrchr(path, '\\');
    return slash != NULL ? slash + 1 : path;
}

/* By the INF's own name: only this package goes, not another of this
 * project's for the same hardware id. */
static int remove_package(const char* inf_path)
{
    tavrin_options options;
    tavrin_callbacks_ex callbacks;
    tavrin_outcome outcome;

    run_options(&options, &callbacks);
    tavrin_outcome_init(&outcome, sizeof outcome);
    return reported_success(tavrin_remove_package(&options, file_name(inf_path), 0, &outcome), &outcome);
}

int main(int argc, char** argv)
{
    static tavrin_package_outcome made; /* some 8 KiB of texts */
    struct wanted w;
    const char* vid = "1209";
    const char* pid = "0001";
    int keep = 0;
    int first = 1;

    if (argc > first && strcmp(argv[first], "--keep") == 0) {
        keep = 1;
        first++;
    }
    if (argc - first != 1 && argc - first != 3) {
        fprintf(stderr, "usage: device_to_driver [--keep] FOLDER [VID PID]\n");
        return 2;
    }
    if (argc - first == 3) {
        vid = argv[first + 1];
        pid = argv[first + 2];
    }
    memset(&w, 0, sizeof w);
    (void)snprintf(w.hardware_id, sizeof w.hardware_id, "USB\\VID_%.4s&PID_%.4s", vid, pid);
    printf("tavrin %s\n", tavrin_version());

    printf("1. the USB devices (tavrin_list_devices)\n");
    if (!list_devices(&w))
        return 1;
    printf("2. a WinUSB package for %s (tavrin_make_package)\n", w.hardware_id);
    if (!make_package(argv[first], vid, pid, &made))
        return 1;
    printf("3. install it, trusting its signer (tavrin_install with trust_signer)\n");
    if (!install(&w, made.inf_path))
        return 1;
    if (!list_devices(&w))
        return 1;
    if (keep) {
        printf("kept: tavrin-install --remove %s takes it out again\n", file_name(made.inf_path));
        return 0;
    }
    printf("4. remove it, and the trust it brought (tavrin_remove_package)\n");
    if (!remove_package(made.inf_path))
        return 1;
    if (!list_devices(&w))
        return 1;
    printf("done\n");
    return 0;
}
