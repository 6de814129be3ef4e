/*
 * The folder rule: the package folder as it is when Windows takes it as
 * a working folder and the INF's path in it is one SetupCopyOEMInf takes
 * (MAX_PATH with its NUL), else its short form where the volume has one
 * and it fits, else refused with the reason and what to do.
 */
#include "package_folder.h"

#include "file_paths.h"
#include "run_outcome.h"
#include "base/text.h"

#include <windows.h>

namespace tavrin {

/* The longest working folder Windows gives a process (MAX_PATH less the
 * backslash and NUL it adds). */
static const size_t WORKING_FOLDER_MAX = MAX_PATH - 2;
/* The longest INF path the installer's driver calls take: SetupCopyOEMInf
 * documents MAX_PATH, its NUL included, for its source. */
static const size_t INF_PATH_MAX = MAX_PATH - 1;

static bool can_start_in(const std::wstring& folder, const std::wstring& inf_name)
{
    return folder.size() <= WORKING_FOLDER_MAX && join(folder, inf_name).size() <= INF_PATH_MAX;
}

/* Chooses the folder to start the installer in: the package folder as it
 * is, or its short form where the volume has one. False with the reason
 * when neither will do. */
static bool choose_folder(const std::wstring& folder, const std::wstring& inf_name, std::wstring* start_in,
                          std::string* why)
{
    if (can_start_in(folder, inf_name)) {
        *start_in = folder;
        return true;
    }
    std::wstring short_folder = short_path(folder);
    if (!short_folder.empty() && can_start_in(short_folder, inf_name)) {
        *start_in = short_folder;
        return true;
    }
    const std::wstring inf = join(folder, inf_name);
    const bool folder_too_long = folder.size() > WORKING_FOLDER_MAX;
    if (folder_too_long)
        *why = "the package folder " + utf8(folder) + " is " + std::to_string(folder.size()) +
               " characters long, more than the " + std::to_string(WORKING_FOLDER_MAX) + " a working folder may have";
    else
        *why = "the INF path " + utf8(inf) + " is " + std::to_string(inf.size()) + " characters long, more than the " +
               std::to_string(INF_PATH_MAX) + " Windows takes for it";
    if (short_folder.empty() || short_folder == folder)
        *why += folder_too_long ? ", and has no shorter form" : ", and the package folder has no shorter form";
    else
        *why += ", and the folder's short form " + utf8(short_folder) + " is too long as well";
    *why += "; move the package to a shorter path";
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
    if (!choose_folder(place->folder, place->inf_name, &place->start_in, &why))
        return fail(outcome, INSTALL_FOLDER_REFUSED, why);
    return true;
}

} // namespace tavrin
