# The clang build's warnings beyond -Wall -Wextra -pedantic-errors; each
# choice is explained in docs/analysis.md. Named one by one rather than
# -Weverything, so that a newer clang adds nothing unasked.
set(strict_flags
  # conversions and shadowing
  -Wconversion -Wsign-conversion -Wdouble-promotion -Wfloat-equal -Wshadow-all
  # formats: send_log's texts are checked against msvcrt's printf
  -Wformat=2 -Wformat-pedantic
  # casts and pointers
  -Wcast-qual -Wcast-align -Wcast-function-type -Wbad-function-cast -Wpointer-arith
  -Wnull-pointer-arithmetic -Wstring-conversion
  # control flow
  -Wimplicit-fallthrough -Wunreachable-code-aggressive -Wconditional-uninitialized -Wloop-analysis
  -Wcomma -Wcovered-switch-default -Wswitch-enum -Wassign-enum -Wduplicate-enum -Wmissing-noreturn
  # what a module exposes: private helpers are static, globals declared in a header
  -Wmissing-prototypes -Wmissing-variable-declarations -Wunused-member-function -Wunused-template
  -Wunused-macros -Wheader-hygiene
  # no hidden work before main or after it
  -Wglobal-constructors -Wexit-time-destructors
  # hygiene
  -Wundef -Wvla -Wzero-length-array -Wextra-semi -Wextra-semi-stmt -Wnewline-eof -Wredundant-parens
  -Wdeprecated -Wnon-virtual-dtor -Wsuggest-override -Wstrict-prototypes -Wunused-exception-parameter
  -Wreserved-identifier -Wdocumentation -Wgnu -Wmicrosoft -Wlanguage-extension-token
  # brace elision is well defined; the only hits are the platform's GUID macros
  -Wno-missing-braces)
