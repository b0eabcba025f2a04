# Where the DLLs that a Windows program of this build loads are found: Qt's, and the MinGW runtime's
# (libstdc++, libgcc and winpthread, which the Qt DLLs need as much as the programs do).
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(TALVENOR_QT_DLL_DIR ${qt_core_dll} DIRECTORY)
get_filename_component(TALVENOR_QT_PREFIX ${TALVENOR_QT_DLL_DIR} DIRECTORY)

set(TALVENOR_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
set(TALVENOR_WINDOWS_DLL_DIRS ${TALVENOR_QT_DLL_DIR})
set(TALVENOR_MINGW_RUNTIME_DLL_FILES)
foreach(dll IN LISTS TALVENOR_MINGW_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE ${path} OR NOT EXISTS ${path})
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  get_filename_component(path ${path} REALPATH)
  list(APPEND TALVENOR_MINGW_RUNTIME_DLL_FILES ${path})
  get_filename_component(directory ${path} DIRECTORY)
  list(APPEND TALVENOR_WINDOWS_DLL_DIRS ${directory})
endforeach()
list(REMOVE_DUPLICATES TALVENOR_WINDOWS_DLL_DIRS)
