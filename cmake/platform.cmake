# The platform layer of the driver (driver/platform.h): its sources for the
# system built for, the fast paths this system has, and the entry point.
option(VRML_PORTABLE
       "Build without the Linux-only calls, with only what macOS and the BSDs have too" OFF)

if(WIN32)
  target_sources(vrml_driver PRIVATE
    driver/windows_archive.cpp
    driver/windows_files.cpp
    driver/windows_output.cpp
    driver/windows_spool.cpp)
  # UTF-16 arguments through wmain, so that any file name arrives whole.
  set(VRML_MAIN_SOURCE driver/windows_main.cpp)
  set(VRML_MAIN_LINK_OPTIONS -municode)
else()
  target_sources(vrml_driver PRIVATE
    driver/copy_bytes.cpp
    driver/posix_archive.cpp
    driver/posix_files.cpp
    driver/posix_output.cpp
    driver/posix_spool.cpp
    driver/posix_stop.cpp)
  set(VRML_MAIN_SOURCE driver/main.cpp)
  set(VRML_MAIN_LINK_OPTIONS)
  # Signals are blocked per thread around the steps that name a spool.
  find_package(Threads REQUIRED)
  target_link_libraries(vrml_driver PUBLIC Threads::Threads)

  # The Linux fast paths, each where this system declares it: unnamed
  # files, and copies by the kernel.
  set(VRML_FAST_PATHS O_TMPFILE copy_file_range sendfile)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VRML_PORTABLE)
    include(CheckCXXSymbolExists)
    check_cxx_symbol_exists(O_TMPFILE "fcntl.h" VRML_HAVE_O_TMPFILE)
    check_cxx_symbol_exists(copy_file_range "unistd.h" VRML_HAVE_COPY_FILE_RANGE)
    check_cxx_symbol_exists(sendfile "sys/sendfile.h" VRML_HAVE_SENDFILE)
  endif()
  foreach(call IN LISTS VRML_FAST_PATHS)
    string(TOUPPER "VRML_HAVE_${call}" flag)
    if(${flag})
      target_compile_definitions(vrml_driver PRIVATE ${flag}=1)
    else()
      target_compile_definitions(vrml_driver PRIVATE ${flag}=0)
    endif()
  endforeach()
  if(VRML_PORTABLE)
    # g++ asks glibc for every extension; without them, a Linux-only call
    # left in the product fails the build, as it would on macOS.
    foreach(library vrml_rewrite vrml_driver)
      target_compile_options(${library} PRIVATE -U_GNU_SOURCE -D_XOPEN_SOURCE=700)
    endforeach()
    # Except the pool of threads, which makes no system call of its own:
    # libstdc++'s <mutex> uses the glibc extensions it was built with.
    set_property(SOURCE driver/ordered_pool.cpp APPEND PROPERTY COMPILE_OPTIONS -D_GNU_SOURCE)
  endif()
endif()
