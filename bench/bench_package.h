/*
 * The driver package that the installation benchmarks install and remove:
 * made by tavrin-install --make-package (self-signed, its own .cer) in a
 * folder of the bench's, for a hardware id of the bench's own (VID 1209,
 * PID B1xx); the timed runs of the command on it; and what an
 * installation of it leaves on the machine, so that a bench can put the
 * machine back as it found it.
 */
#ifndef TAVRIN_BENCH_BENCH_PACKAGE_H
#define TAVRIN_BENCH_BENCH_PACKAGE_H

#include <string>
#include <vector>

namespace tavrin {

/* The installer's fixed pause at the end of every run, for late log
 * lines: taken off each run's time, as the run overhead's rows do. */
const double INSTALLER_PAUSE_MS = 1000.0;

struct bench_package {
    std::wstring folder;     /* holds the INF, its catalog and the .cer */
    std::wstring inf_name;   /* "winusb_1209_b100_1_0_0_0.inf", also its published name under Wine */
    std::wstring hardware_id;
    std::wstring thumbprint; /* of the .cer: the signer --trust-signer trusts */
};

/* What a bench works with: the command, a folder of its own, the package. */
struct package_bench {
    const char* name = "";   /* the bench's, for its messages */
    std::wstring command;    /* tavrin-install.exe */
    std::wstring work;       /* the bench's folder, where the output goes */
    bench_package package;
};

/* Runs the command with arguments in the package's folder and adds its
 * wall time, less INSTALLER_PAUSE_MS, to times (when not NULL); false,
 * said on stderr with the output, unless it exited 0 and its output holds
 * expected. */
bool timed_package_run(const package_bench& bench, const std::wstring& arguments, const char* expected,
                       std::vector<double>* times);

/* The package for USB\VID_1209&PID_<pid> that is in folder, as
 * make_bench_package made it; false when it has no .cer to read. */
bool read_bench_package(const std::wstring& folder, const wchar_t* pid, bench_package* package);

/* Makes the package for USB\VID_1209&PID_<pid> in folder (a package left
 * there is replaced) with the command. False with *error. */
bool make_bench_package(const std::wstring& command, const std::wstring& folder, const wchar_t* pid,
                        bench_package* package, std::string* error);

/* Whether the machine trusts the package's signer in the store ("Root",
 * "TrustedPublisher"); whether the installer's record of the package is
 * there. */
bool signer_trusted_in(const bench_package& package, const wchar_t* store);
bool package_recorded(const bench_package& package);

/* Takes out what installing the package may have left: its signer in both
 * stores, the installer's record, the copy of the INF in the system's INF
 * folder (and the precompiled .pnf beside it). Touches nothing of anyone
 * else's: all of it goes by the package's own names. */
void clear_bench_package(const bench_package& package);

} // namespace tavrin

#endif
