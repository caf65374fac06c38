# The hardening that a distribution builds its own programs with, given to each of the project's
# own targets (like the warnings, through the directory walk in Warnings.cmake) in every build:
#
#   Linux     -fstack-protector-strong, -D_FORTIFY_SOURCE=3 (2 where the compiler lacks the dynamic
#             object size), -fstack-clash-protection, -fcf-protection (x86) or
#             -mbranch-protection=standard (arm64), PIE, -z relro -z now
#   Windows   -fstack-protector-strong and -D_FORTIFY_SOURCE (both served by the compiler's libssp,
#             linked in), and the loader's ASLR, high-entropy addresses (64-bit) and NX asked for
#             by name, so that no change of the linker's defaults drops them. Left out:
#             -fstack-clash-protection, which the compiler cannot give with Windows' unwind data
#             (it fails inside) and which Windows programs need less: a frame larger than a page is
#             probed page by page anyway (___chkstk_ms); and -fcf-protection, whose marks Windows
#             does not read, nor can the linker mark a program fit for the shadow stack.
#
# Fortification needs optimisation, so Debug builds go without it, and so do the sanitizer builds:
# the sanitizers intercept the C library's string and memory functions, and the fortified
# variants would go around their interceptors. TIDYHAND_HARDENING=OFF builds without any of it,
# for measuring what it costs.
option(TIDYHAND_HARDENING "Build the project's own targets hardened" ON)

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

set(tidyhand_hardening_compile_options)
set(tidyhand_hardening_link_options)
if(TIDYHAND_HARDENING)
  list(APPEND tidyhand_hardening_compile_options -fstack-protector-strong)
  if(NOT TIDYHAND_SANITIZE)
    # Level 3 checks the sizes known only at run time too; the C library takes it where the
    # compiler can tell it those sizes.
    check_cxx_source_compiles("
      #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
      #error no dynamic object size
      #endif
      int main() { return 0; }" TIDYHAND_HAVE_DYNAMIC_OBJECT_SIZE)
    if(TIDYHAND_HAVE_DYNAMIC_OBJECT_SIZE)
      set(fortify_level 3)
    else()
      set(fortify_level 2)
    endif()
    list(APPEND tidyhand_hardening_compile_options
         $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE$<SEMICOLON>-D_FORTIFY_SOURCE=${fortify_level}>)
  endif()

  if(WIN32)
    # The driver links libssp for the stack protector and the fortified functions when it sees the
    # option at link time.
    list(APPEND tidyhand_hardening_link_options -fstack-protector-strong
         -Wl,--dynamicbase -Wl,--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      list(APPEND tidyhand_hardening_link_options -Wl,--high-entropy-va)
    endif()
  else()
    check_cxx_compiler_flag(-fstack-clash-protection TIDYHAND_HAVE_STACK_CLASH_PROTECTION)
    if(TIDYHAND_HAVE_STACK_CLASH_PROTECTION)
      list(APPEND tidyhand_hardening_compile_options -fstack-clash-protection)
    endif()
    check_cxx_compiler_flag(-fcf-protection TIDYHAND_HAVE_CF_PROTECTION)
    if(TIDYHAND_HAVE_CF_PROTECTION)
      list(APPEND tidyhand_hardening_compile_options -fcf-protection)
    endif()
    # arm64's counterpart: return addresses signed (PAC) and indirect branches landing on marked
    # places only (BTI).
    # Asked only of an arm64 build: clang takes the flag for other processors too, and then warns
    # that it goes unused, which warnings as errors make fatal.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
      check_cxx_compiler_flag(-mbranch-protection=standard TIDYHAND_HAVE_BRANCH_PROTECTION)
    endif()
    if(TIDYHAND_HAVE_BRANCH_PROTECTION)
      list(APPEND tidyhand_hardening_compile_options -mbranch-protection=standard)
    endif()
    list(APPEND tidyhand_hardening_link_options -Wl,-z,relro -Wl,-z,now)
    # Programs are linked position-independent, as their code is compiled
    # (CMAKE_POSITION_INDEPENDENT_CODE).
    include(CheckPIESupported)
    check_pie_supported()
  endif()
endif()

function(tidyhand_hardening target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${tidyhand_hardening_compile_options})
  if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    target_link_options(${target} PRIVATE ${tidyhand_hardening_link_options})
  endif()
endfunction()
