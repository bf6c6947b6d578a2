# The hardening Debian's tools expect of a packaged program (lintian checks the package built from
# this): stack protection, fortified libc calls, a read-only relocation table bound at start-up
# and a position-independent executable. The sanitizer and fuzzing builds bring their own
# instrumentation and are left as they are.
if(PAVORA_SANITIZE OR PAVORA_FUZZ)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
# Fortification works only with optimisation (a Debug build would warn on every file).
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
