# Cross-compiles for 64-bit Windows with Debian's MinGW-w64, in its POSIX-threads flavour (the one
# whose libstdc++ has std::thread and std::mutex). Used for Qt Base and for the client alike.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALVENOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALVENOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVENOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVENOR_MINGW_TRIPLE}-windres)

# Headers, libraries and CMake packages come from the MinGW sysroot and the prefixes given in
# CMAKE_PREFIX_PATH (the Windows Qt); programs run at build time are the host's.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TALVENOR_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
