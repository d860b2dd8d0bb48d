# The Windows build: what has no toolkit in it, and the Win32 face on top.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

configure_file(${PROJECT_SOURCE_DIR}/cmake/BuildConfig.h.in ${CMAKE_BINARY_DIR}/generated/BuildConfig.h @ONLY)
add_library(buildconfig INTERFACE)
target_include_directories(buildconfig INTERFACE ${CMAKE_BINARY_DIR}/generated)

add_subdirectory(base)
add_subdirectory(link)
add_subdirectory(panel)
add_subdirectory(watch)
add_subdirectory(board)
add_subdirectory(cli)

add_subdirectory(win32)

# The installer and the portable zip (windows-package), of the programs of win32/ above.
add_subdirectory(data/windows)

if(KORVANE_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
