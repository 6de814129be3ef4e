# The release archive: what `cmake --install` puts beside the programs and
# the parent library (licence, README, docs, the sample package, the C
# example, the CMake package config) and the CPack ZIP built from
# it, tavrin-installer-<version>-win64.zip. The programs' own install rules
# stand beside their targets. CPack signs every exe and DLL once they are
# staged and writes SHA256SUMS inside the archive (sign-package.cmake), then
# SHA256SUMS beside it (sum-package.cmake). scripts/release is the one
# command that does all of it from a fresh build folder.

option(TAVRIN_SIGN "Sign the packaged exes and DLLs with osslsigncode (certificate from TAVRIN_SIGN_CERT/TAVRIN_SIGN_KEY or TAVRIN_SIGN_PKCS12)" ON)

install(FILES LICENSE README.md DESTINATION .)
# architecture.md is about the source tree's folders, which the archive does not hold.
install(DIRECTORY docs/ DESTINATION docs PATTERN architecture.md EXCLUDE)
install(DIRECTORY samples/ DESTINATION samples)
install(DIRECTORY examples/ DESTINATION examples)

# The package config for find_package(tavrin CONFIG), over the targets the
# programs' and the parent library's install rules export.
include(CMakePackageConfigHelpers)
install(EXPORT tavrinTargets NAMESPACE tavrin:: DESTINATION lib/cmake/tavrin)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tavrinConfig.cmake.in
  ${CMAKE_BINARY_DIR}/tavrinConfig.cmake INSTALL_DESTINATION lib/cmake/tavrin)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tavrinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/tavrinConfig.cmake ${CMAKE_BINARY_DIR}/tavrinConfigVersion.cmake
  DESTINATION lib/cmake/tavrin)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tavrin-installer)
set(CPACK_PACKAGE_VENDOR Tavrin)
set(CPACK_PACKAGE_VERSION ${TAVRIN_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs USB driver packages on behalf of a parent application")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SYSTEM_NAME win64)
# An unsigned archive never carries the name of a signed one.
if(TAVRIN_SIGN)
  set(CPACK_PACKAGE_FILE_NAME tavrin-installer-${TAVRIN_VERSION}-win64)
else()
  set(CPACK_PACKAGE_FILE_NAME tavrin-installer-${TAVRIN_VERSION}-win64-unsigned)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_TAVRIN_SIGN ${TAVRIN_SIGN})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign-package.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sum-package.cmake)
# No source package: the source is the git repository.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
