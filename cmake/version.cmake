# The project's one version, decided before project(): a release tag
# vMAJOR.MINOR.PATCH (an optional pre-release suffix such as -rc1 allowed)
# reachable from HEAD wins, as `git describe` tells it; without such a tag,
# or without git, the version written in the top CMakeLists.txt holds.
#
#   TAVRIN_VERSION          what people read: the archive's name, --version,
#                           the library's version call and the VERSIONINFO
#                           strings. "1.2.3" on the tag itself,
#                           "1.2.3-4-gabc1234" four commits later, with
#                           "-dirty" when the work tree has changes.
#   TAVRIN_VERSION_NUMERIC  what project() and the VERSIONINFO numbers take:
#                           "1.2.3", or "1.2.3.4" four commits after the tag.
#   TAVRIN_VERSION_SOURCE   where it came from, for the configure log.
#
# The version is read when CMake configures; scripts/release always
# configures afresh.

# Splits `git describe` output into the two forms; fails on anything that
# is not vMAJOR.MINOR.PATCH[-pre][-N-gHASH][-dirty] or whose numbers do not
# fit VERSIONINFO's 16 bits.
function(tavrin_version_from_describe describe out_version out_numeric)
  set(rest "${describe}")
  string(REGEX REPLACE "-dirty$" "" rest "${rest}")
  set(commits "")
  if(rest MATCHES "^(.*)-([0-9]+)-g[0-9a-f]+$")
    set(rest "${CMAKE_MATCH_1}")
    set(commits "${CMAKE_MATCH_2}")
  endif()
  if(NOT rest MATCHES "^v([0-9]+)\\.([0-9]+)\\.([0-9]+)(-[0-9A-Za-z.]+)?$")
    message(FATAL_ERROR "git describe gave '${describe}': not a tag vMAJOR.MINOR.PATCH")
  endif()
  set(numeric "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${commits})
    if(part GREATER 65535 OR part MATCHES "^0[0-9]")
      message(FATAL_ERROR "git describe gave '${describe}': ${part} is no version number (0 to 65535, no leading zero)")
    endif()
  endforeach()
  if(NOT commits STREQUAL "")
    string(APPEND numeric ".${commits}")
  endif()
  string(SUBSTRING "${describe}" 1 -1 version)
  set(${out_version} "${version}" PARENT_SCOPE)
  set(${out_numeric} "${numeric}" PARENT_SCOPE)
endfunction()

# Sets TAVRIN_VERSION, TAVRIN_VERSION_NUMERIC and TAVRIN_VERSION_SOURCE
# for the sources in source_dir; fallback is the version of the sources.
function(tavrin_version source_dir fallback)
  set(version "${fallback}")
  set(numeric "${fallback}")
  set(origin "the project's VERSION (no release tag)")
  find_program(TAVRIN_GIT git)
  mark_as_advanced(TAVRIN_GIT)
  if(TAVRIN_GIT AND EXISTS "${source_dir}/.git")
    execute_process(
      COMMAND "${TAVRIN_GIT}" describe --tags --match "v[0-9]*.[0-9]*.[0-9]*" --dirty
      WORKING_DIRECTORY "${source_dir}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE describe ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND NOT describe STREQUAL "")
      tavrin_version_from_describe("${describe}" version numeric)
      set(origin "git describe: ${describe}")
    endif()
    # A commit or a checkout configures again, so a build tree never
    # carries the version of a commit it no longer builds.
    execute_process(
      COMMAND "${TAVRIN_GIT}" rev-parse --path-format=absolute --git-path HEAD --git-path packed-refs
      WORKING_DIRECTORY "${source_dir}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE paths ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(
      COMMAND "${TAVRIN_GIT}" symbolic-ref -q HEAD
      WORKING_DIRECTORY "${source_dir}"
      RESULT_VARIABLE ref_rc OUTPUT_VARIABLE ref ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
      string(REPLACE "\n" ";" paths "${paths}")
      if(ref_rc EQUAL 0)
        execute_process(
          COMMAND "${TAVRIN_GIT}" rev-parse --path-format=absolute --git-path "${ref}"
          WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE ref_path ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        list(APPEND paths "${ref_path}")
      endif()
      foreach(path IN LISTS paths)
        if(EXISTS "${path}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
        endif()
      endforeach()
    endif()
  endif()
  set(TAVRIN_VERSION "${version}" PARENT_SCOPE)
  set(TAVRIN_VERSION_NUMERIC "${numeric}" PARENT_SCOPE)
  set(TAVRIN_VERSION_SOURCE "${origin}" PARENT_SCOPE)
endfunction()
