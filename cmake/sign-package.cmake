# Run by CPack once the release files are staged, before they are zipped:
# signs every exe and DLL in place with osslsigncode (Authenticode, SHA-256)
# and then writes SHA256SUMS, in sha256sum's format, for every staged file.
# Any failure stops the package: no archive is written with a binary left
# unsigned, unless the build was configured with TAVRIN_SIGN=OFF.
#
# The certificate comes from the environment: TAVRIN_SIGN_CERT and
# TAVRIN_SIGN_KEY (PEM files), or TAVRIN_SIGN_PKCS12 (a .p12/.pfx file);
# TAVRIN_SIGN_PASSWORD_FILE names a file holding the key's password (never
# the password itself, which would show in the process list).
# TAVRIN_SIGN_TIMESTAMP_URL adds an RFC 3161 timestamp from that server.

set(stage "${CPACK_TEMPORARY_DIRECTORY}")

if(CPACK_TAVRIN_SIGN)
  set(sign_args)
  if(NOT "$ENV{TAVRIN_SIGN_PKCS12}" STREQUAL "")
    set(credentials "$ENV{TAVRIN_SIGN_PKCS12}")
    list(APPEND sign_args -pkcs12 "$ENV{TAVRIN_SIGN_PKCS12}")
  elseif(NOT "$ENV{TAVRIN_SIGN_CERT}" STREQUAL "" AND NOT "$ENV{TAVRIN_SIGN_KEY}" STREQUAL "")
    set(credentials "$ENV{TAVRIN_SIGN_CERT}" "$ENV{TAVRIN_SIGN_KEY}")
    list(APPEND sign_args -certs "$ENV{TAVRIN_SIGN_CERT}" -key "$ENV{TAVRIN_SIGN_KEY}")
  else()
    message(FATAL_ERROR
      "no signing certificate: set TAVRIN_SIGN_CERT and TAVRIN_SIGN_KEY (PEM files) "
      "or TAVRIN_SIGN_PKCS12, or configure with -DTAVRIN_SIGN=OFF for an unsigned archive")
  endif()
  if(NOT "$ENV{TAVRIN_SIGN_PASSWORD_FILE}" STREQUAL "")
    list(APPEND credentials "$ENV{TAVRIN_SIGN_PASSWORD_FILE}")
    list(APPEND sign_args -readpass "$ENV{TAVRIN_SIGN_PASSWORD_FILE}")
  endif()
  foreach(file IN LISTS credentials)
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "signing file not found: ${file}")
    endif()
  endforeach()
  if(NOT "$ENV{TAVRIN_SIGN_TIMESTAMP_URL}" STREQUAL "")
    list(APPEND sign_args -ts "$ENV{TAVRIN_SIGN_TIMESTAMP_URL}")
  endif()

  find_program(OSSLSIGNCODE osslsigncode)
  if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode not found (Debian package osslsigncode; scripts/setup installs it)")
  endif()

  file(GLOB_RECURSE binaries LIST_DIRECTORIES false "${stage}/*.exe" "${stage}/*.dll")
  if(NOT binaries)
    message(FATAL_ERROR "no exe or DLL staged in ${stage}: nothing to sign")
  endif()
  list(SORT binaries)
  foreach(binary IN LISTS binaries)
    get_filename_component(name "${binary}" NAME)
    file(REMOVE "${binary}.signed")
    execute_process(
      COMMAND "${OSSLSIGNCODE}" sign ${sign_args} -h sha256 -n "${CPACK_PACKAGE_NAME}"
              -in "${binary}" -out "${binary}.signed"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${binary}.signed")
      file(REMOVE "${binary}.signed")
      message(FATAL_ERROR "osslsigncode could not sign ${name} (exit ${rc}):\n${out}")
    endif()
    file(RENAME "${binary}.signed" "${binary}")
    message(STATUS "signed ${name}")
  endforeach()
else()
  message(STATUS "TAVRIN_SIGN is OFF: the archive's binaries are not signed")
endif()

# SHA256SUMS last, over the signed files, in a fixed order.
file(REMOVE "${stage}/SHA256SUMS")
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT staged)
set(sums "")
foreach(file IN LISTS staged)
  file(SHA256 "${stage}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${stage}/SHA256SUMS" "${sums}")
