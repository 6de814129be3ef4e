/*
 * The pipe and the installer's process for one run, from creating the
 * pipe to the installer's end: the pipe exists before the installer
 * starts (it makes a single connection attempt), the client that
 * connects must be the process we started, and our end of the pipe
 * closes before we wait for the process.
 */
#ifndef TAVRIN_PARENT_INSTALLER_PROCESS_H
#define TAVRIN_PARENT_INSTALLER_PROCESS_H

#include "install_types.h"
#include "package_folder.h"

namespace tavrin {

/* Runs the installer found at installer for the package at place, with
 * the options' answers and callbacks. *deadline: the time limit for the
 * result. The outcome says how it went. */
void run_installer(const std::wstring& installer, const package_place& place, const install_options& options,
                   double deadline, install_outcome* outcome);

} // namespace tavrin

#endif
