# Hardening of the programs, as Debian builds its packages: the C
# library's checked variants of the calls that write into buffers
# (_FORTIFY_SOURCE=2, which needs optimisation), a stack protector on
# every function with a local array or an address taken, and on ELF a
# relocation table made read-only once every symbol is bound at start.
# MinGW-w64 gives Windows the first two (through libssp, linked in
# statically); a PE file has no relocation table of that kind, and the
# linker marks it for ASLR and DEP by default.  The sanitizer and fuzz
# builds check more than this and go without.
if(KX_SANITIZE OR KX_FUZZ)
  return()
endif()

include(CheckCXXSourceCompiles)

add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fstack-protector-strong>)
if(WIN32)
  # The flag at the link brings in libssp, which MinGW-w64's checks call.
  add_link_options(-fstack-protector-strong)
else()
  add_link_options(LINKER:-z,relro,-z,now)
endif()

# A definition that the compiler makes itself or that the flags give
# already is left as it is, for a second one would clash with it.
string(TOUPPER "${CMAKE_BUILD_TYPE}" kx_build_type)
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${kx_build_type}}" MATCHES "_FORTIFY_SOURCE")
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE
#error the compiler defines _FORTIFY_SOURCE
#endif
int main() { return 0; }" KX_COMPILER_LEAVES_FORTIFY)
  unset(CMAKE_REQUIRED_FLAGS)
  if(KX_COMPILER_LEAVES_FORTIFY)
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
endif()
