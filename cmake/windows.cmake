# The Windows tree, cross-built with cmake/mingw-w64.cmake and run under Wine by
# scripts/windows.sh. It holds the layers whose operating-system services platform/win32/
# provides so far, and the tests of those layers; docs/windows-build.md tells what is left.

# One self-contained file per program: the C and C++ runtimes and the threads library inside.
add_link_options(-static)
# GCC 12's false alarms about std::string copies at higher optimisation.
add_compile_options(-Wno-restrict)

add_subdirectory(platform)
add_subdirectory(resources)
add_subdirectory(ui/model)
add_subdirectory(app/store)
add_subdirectory(net/url)
add_subdirectory(items)
add_subdirectory(net/http)
add_subdirectory(net/ftp)
add_subdirectory(net/tls)
add_subdirectory(net/socket)
add_subdirectory(net/output)
add_subdirectory(net/auth)
add_subdirectory(net/proxy)
add_subdirectory(net/cookies)
add_subdirectory(net/transfer)
add_subdirectory(app)
add_subdirectory(control)
add_subdirectory(ui/headless)

# The stub with the console face. The desktop face is GTK's and not built here: the stub's side
# of it is, and reports that this program carries no desktop module.
add_executable(haulmark app/main.cpp ui/gtk/carried_module.cpp)
hm_library(hm_desktop SOURCES ui/gtk/desktop_face.cpp
           LIBS hm_app hm_ui_model hm_resources hm_platform)
target_link_libraries(haulmark PRIVATE hm_app hm_control hm_headless hm_proxy hm_desktop)
target_compile_definitions(haulmark PRIVATE HM_VERSION="${PROJECT_VERSION}")
add_subdirectory(tools/build)

if(NOT HM_TESTS)
  return()
endif()
enable_testing()

# Puts the test CA among the trusted roots of the Wine prefix (scripts/windows.sh).
add_executable(hm_trust_root tests/support/trust_root_win.cpp)
target_link_libraries(hm_trust_root PRIVATE crypt32)

# Debian ships GoogleTest as sources; they are built here with the cross compiler.
set(HM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${HM_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# (It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock as the package does.)

# Test files that start child processes the POSIX way; they wait for a Windows form.
set(HM_POSIX_ONLY_TESTS
    safe_single_lock_test.cpp     # lock holders in forked children
    download_list_crash_test.cpp  # writers killed by SIGKILL
    terminal_test.cpp             # POSIX pipes and signals (shell_contract_test has the lines)
    system_proxy_test.cpp         # proxy variables differing only in case (one on Windows)
    desktop_proxy_test.cpp        # the Linux desktop's proxy settings through gsettings
)

# One binary per folder, as on Linux; ctest runs each whole under Wine (the toolchain file sets
# the emulator), since asking a binary for its test list would start Wine once more per binary.
function(hm_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  set(sources)
  foreach(file ${T_SOURCES})
    get_filename_component(base ${file} NAME)
    if(NOT base IN_LIST HM_POSIX_ONLY_TESTS)
      list(APPEND sources ${file})
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # setenv, unsetenv and mkdtemp for the tests, on the platform layer.
  target_compile_options(${name} PRIVATE -include
                                         ${PROJECT_SOURCE_DIR}/tests/support/posix_env.h)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

# The platform tests mostly look at the Linux back-end (its files, forked processes); the two
# contract tests hold what the settings store, named locks, event loop, ping and the shell's
# services promise everywhere.
hm_test(platform_tests
        SOURCES tests/platform/store_and_lock_contract_test.cpp
                tests/platform/event_loop_contract_test.cpp
                tests/platform/ping_contract_test.cpp
                tests/platform/shell_contract_test.cpp
        LIBS hm_platform)
# The Schannel client against the TLS peer scripts/windows.sh starts (HM_TLS_SINK_PORT).
hm_test(system_tls_tests SOURCES tests/net/tls/system_tls_win_test.cpp
        LIBS hm_platform hm_store)
add_subdirectory(tests/app/store)
add_subdirectory(tests/net/url)
add_subdirectory(tests/items)
add_subdirectory(tests/net/http)
add_subdirectory(tests/net/ftp)
add_subdirectory(tests/net/auth)
add_subdirectory(tests/net/cookies)
add_subdirectory(tests/net/proxy)
add_subdirectory(tests/ui/headless)
