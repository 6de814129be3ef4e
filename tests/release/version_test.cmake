# Where the version comes from (cmake/version.cmake), run with cmake -P:
#   -DSOURCE=<project> -DWORK=<scratch folder>
# A table of `git describe` outputs and what each gives; outputs that must
# be refused, each in a cmake of its own (a refusal ends the script); then
# a real repository in WORK walked through no tag, a release tag, commits
# after it, a changed work tree, a tag that is no version and a newer one.
#   -DDESCRIBE=<text> alone: parse that one text (the refusal cases).
cmake_minimum_required(VERSION 3.20)
include(${SOURCE}/cmake/version.cmake)

if(DEFINED DESCRIBE)
  tavrin_version_from_describe("${DESCRIBE}" version numeric)
  message("${version} ${numeric}")
  return()
endif()

set(failures 0)
macro(expect what got expected)
  if(NOT "${got}" STREQUAL "${expected}")
    message("FAIL: ${what}: got '${got}', expected '${expected}'")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

set(cases
  "v1.2.3|1.2.3|1.2.3"
  "v1.2.3-dirty|1.2.3-dirty|1.2.3"
  "v1.2.3-4-gabc1234|1.2.3-4-gabc1234|1.2.3.4"
  "v1.2.3-4-gabc1234-dirty|1.2.3-4-gabc1234-dirty|1.2.3.4"
  "v2.0.0-rc1|2.0.0-rc1|2.0.0"
  "v2.0.0-rc.1-17-g0123abcdef|2.0.0-rc.1-17-g0123abcdef|2.0.0.17"
  "v0.0.0|0.0.0|0.0.0"
  "v65535.65535.65535-65535-gabc|65535.65535.65535-65535-gabc|65535.65535.65535.65535"
)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 describe)
  list(GET row 1 expected_version)
  list(GET row 2 expected_numeric)
  tavrin_version_from_describe("${describe}" version numeric)
  expect("${describe}: version" "${version}" "${expected_version}")
  expect("${describe}: numeric" "${numeric}" "${expected_numeric}")
endforeach()

set(refused "v1.2" "1.2.3" "v1.2.3.4" "v1.2.65536" "v1.2.3-65536-gabc" "v01.2.3" "v1.2.3-" "v1.2.3-rc/1")
foreach(describe IN LISTS refused)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DDESCRIBE=${describe} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0 OR NOT out MATCHES "git describe gave")
    message("FAIL: ${describe} was not refused: ${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# A real repository.
find_program(GIT git REQUIRED)
set(repo ${WORK}/version-repo)
file(REMOVE_RECURSE ${repo})
file(MAKE_DIRECTORY ${repo})
macro(git)
  execute_process(COMMAND ${GIT} -c user.name=test -c user.email=test@invalid -c commit.gpgsign=false
                          -c tag.gpgsign=false ${ARGN}
    WORKING_DIRECTORY ${repo} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${out}")
  endif()
endmacro()
macro(commit text)
  file(APPEND ${repo}/file.txt "${text}\n")
  git(add file.txt)
  git(commit -q -m "${text}")
endmacro()

tavrin_version(${repo} 9.9.9)
expect("not a repository" "${TAVRIN_VERSION} ${TAVRIN_VERSION_NUMERIC}" "9.9.9 9.9.9")
git(init -q)
commit(one)
tavrin_version(${repo} 9.9.9)
expect("no tag" "${TAVRIN_VERSION} ${TAVRIN_VERSION_NUMERIC}" "9.9.9 9.9.9")
git(tag -a v1.4.0 -m release)
tavrin_version(${repo} 9.9.9)
expect("on the tag" "${TAVRIN_VERSION} ${TAVRIN_VERSION_NUMERIC}" "1.4.0 1.4.0")
commit(two)
commit(three)
git(rev-parse --short=7 HEAD)
set(hash ${out})
tavrin_version(${repo} 9.9.9)
expect("two commits on" "${TAVRIN_VERSION}" "1.4.0-2-g${hash}")
expect("two commits on: numeric" "${TAVRIN_VERSION_NUMERIC}" "1.4.0.2")
file(APPEND ${repo}/file.txt "changed\n")
tavrin_version(${repo} 9.9.9)
expect("changed work tree" "${TAVRIN_VERSION}" "1.4.0-2-g${hash}-dirty")
git(checkout -q -- file.txt)
git(tag latest)
tavrin_version(${repo} 9.9.9)
expect("a tag that is no version" "${TAVRIN_VERSION}" "1.4.0-2-g${hash}")
git(tag v1.5.0-rc1)
tavrin_version(${repo} 9.9.9)
expect("a newer pre-release tag" "${TAVRIN_VERSION} ${TAVRIN_VERSION_NUMERIC}" "1.5.0-rc1 1.5.0")
file(REMOVE_RECURSE ${repo})

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} version check(s) failed")
endif()
message("version: all checks passed")
