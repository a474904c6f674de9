# The hardening Debian builds its packages with, for the program and every
# library linked into it: fortified libc calls (checked copies where the
# compiler knows the buffer size), stack protector canaries in functions with
# arrays or addresses taken, a position-independent executable (so ASLR moves
# the program too), and a relocation table made read-only once the loader has
# resolved every symbol at start (no lazy binding left to overwrite).
#
# The sanitizer build leaves them out: AddressSanitizer checks every access
# itself, and its reports name the faulting call rather than a __*_chk
# wrapper. The Debian package leaves them out too (-DTDSJSON_HARDEN=OFF in
# debian/rules): there dpkg-buildflags supplies the same and more
# (hardening=+all), and its choice is the one blhc checks the build log for.
option(TDSJSON_HARDEN "Build with Debian's hardening flags" ON)
if(TDSJSON_HARDEN AND NOT TDSJSON_SANITIZE)
  # _FORTIFY_SOURCE works only with optimisation; a compiler that defines it
  # on its own (as some distributions' do) is overridden rather than warned.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
                      -fstack-protector-strong)
  # -fPIE rather than CMake's POSITION_INDEPENDENT_CODE, which would compile
  # the static libraries with -fPIC, the model for shared libraries (whose
  # global functions may be replaced at load time); these libraries only
  # ever end up inside an executable.
  add_compile_options(-fPIE)
  add_link_options(-pie LINKER:-z,relro,-z,now)
endif()
