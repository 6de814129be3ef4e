/*
 * The folder rule: the package folder as it is when Windows takes it as
 * a working folder, else its short form where the volume has one, else
 * refused with the reason and what to do.
 */
#include "package_folder.h"

#include "file_paths.h"
#include "run_outcome.h"
#include "text.h"

#include <windows.h>

namespace tavrin {

/* The longest working folder Windows gives a process (MAX_PATH less the
 * backslash and NUL it adds). */
static const size_t WORKING_FOLDER_MAX = MAX_PATH - 2;

/* Chooses the folder to start the installer in: the package folder as it
 * is, or its short form where the volume has one. False with the reason
 * when neither can be a working folder. */
static bool choose_folder(const std::wstring& folder, std::wstring* start_in, std::string* why)
{
    if (folder.size() <= WORKING_FOLDER_MAX) {
        *start_in = folder;
        return true;
    }
    std::wstring short_folder = short_path(folder);
    if (!short_folder.empty() && short_folder.size() <= WORKING_FOLDER_MAX) {
        *start_in = short_folder;
        return true;
    }
    *why = "the package folder " + utf8(folder) + " is " + std::to_string(folder.size()) +
           " characters long, more than the " + std::to_string(WORKING_FOLDER_MAX) +
           " a working folder may have, and has no shorter form; move the package to a shorter path";
    return false;
}

bool place_package(const std::wstring& inf_path, package_place* place, install_outcome* outcome)
{
    place->inf = full_path(inf_path);
    if (inf_path.empty() || place->inf.empty() || !is_file(place->inf))
        return fail(outcome, INSTALL_BAD_OPTIONS, "the INF file " + utf8(inf_path) + " does not exist");
    const size_t slash = place->inf.find_last_of(L'\\');
    place->folder = place->inf.substr(0, slash);
    if (place->folder.size() == 2 && place->folder[1] == L':')
        place->folder += L'\\'; /* a drive's root keeps its backslash */
    place->inf_name = place->inf.substr(slash + 1);
    std::string why;
    if (!choose_folder(place->folder, &place->start_in, &why))
        return fail(outcome, INSTALL_FOLDER_REFUSED, why);
    return true;
}

} // namespace tavrin
