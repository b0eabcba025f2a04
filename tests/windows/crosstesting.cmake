# Windows test programs made on Linux. No GoogleTest is packaged for MinGW, so Debian's source of
# it is built with the cross compiler; every test program runs under Wine.
set(TALVENOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for the Windows tests")
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory(${TALVENOR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

include(${PROJECT_SOURCE_DIR}/cmake/windows-runtime.cmake)
# A Wine prefix of this build's own, so that no test depends on ~/.wine. The run script makes it
# once per run; Wine makes it on first use otherwise.
set(TALVENOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the Windows tests run in")
set(wine_dll_path)
foreach(directory IN LISTS TALVENOR_WINDOWS_DLL_DIRS)
  list(APPEND wine_dll_path "Z:${directory}")
endforeach()
list(JOIN wine_dll_path ";" TALVENOR_WINEPATH)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
# Listing a test program's cases means starting it under Wine: leave that to the test run.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
