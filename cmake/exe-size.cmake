# Run after the installer is linked: one line with its stripped size and the
# build it belongs to (scripts/test builds it twice, with clang for the
# analysers and with GCC for the tests).
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
message(STATUS "${name}, ${BUILD}: ${size} bytes stripped")
