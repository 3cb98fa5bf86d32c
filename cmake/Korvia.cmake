# Shared build settings and helpers for every area.

add_library(korvia_options INTERFACE)
target_compile_options(korvia_options INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(KORVIA_WERROR)
  target_compile_options(korvia_options INTERFACE -Werror)
endif()
# KORVIA_SANITIZE: OFF, ON or address (AddressSanitizer + UndefinedBehaviorSanitizer), or thread.
string(TOLOWER "${KORVIA_SANITIZE}" korvia_sanitize)
if(korvia_sanitize STREQUAL "thread")
  target_compile_options(korvia_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(korvia_options INTERFACE -fsanitize=thread)
elseif(korvia_sanitize MATCHES "^(on|1|true|yes|address)$")
  target_compile_options(korvia_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(korvia_options INTERFACE -fsanitize=address,undefined)
elseif(NOT korvia_sanitize MATCHES "^(off|0|false|no|)$")
  message(FATAL_ERROR "KORVIA_SANITIZE must be OFF, ON, address or thread, not ${KORVIA_SANITIZE}")
endif()

# A faster linker where one is installed: the test binaries are many and linking them dominates
# incremental builds.
if(KORVIA_FAST_LINK)
  find_program(KORVIA_MOLD ld.mold)
  if(KORVIA_MOLD)
    target_link_options(korvia_options INTERFACE -fuse-ld=mold)
  endif()
endif()

# KORVIA_UNITY: every target made after this point (libraries, tests, fuzzers, the app and the
# benchmarks) compiles its sources in batches, so the heavy headers (Qt, GoogleTest, the standard
# library) are parsed once per batch instead of once per file. A source that must stay alone (one
# that includes X11 headers, whose macros would leak into the rest of its batch) is marked with
# SKIP_UNITY_BUILD_INCLUSION next to its target.
if(KORVIA_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KORVIA_UNITY_BATCH})
  # gcc takes the included sources of a batch for headers and warns about their types that use
  # the file's anonymous namespace; each file built on its own still checks that.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(korvia_options INTERFACE -Wno-subobject-linkage)
  endif()
endif()

# korvia_library(NAME SOURCES... [LIBS ...])
# A static library whose headers are reached as "<area>/<Header>.h" from src/.
function(korvia_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC korvia_options ${ARG_LIBS})
endfunction()

# korvia_test(NAME SOURCES... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...] [TIMEOUT s])
# One GoogleTest binary registered as one CTest test. RESOURCE_LOCK names fixed ports or
# devices the binary holds, so CTest never runs two holders at once.
function(korvia_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE korvia_options korvia_test_process ${ARG_LIBS} GTest::gtest
                                        GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

# korvia_screenshot_test(NAME SOURCES... [LIBS ...] [LABELS ...] [TIMEOUT s])
# A screenshot test binary (its main() is testsupport::screenshotMain, support/ScreenStates.h)
# registered twice: NAME as it is, and NAME_2x at QT_SCALE_FACTOR=2. Its pictures go under
# test-output/NAME/. Drawing every screen at 2x is heavy work, and CTest's limit only ends one that
# hangs: on an 8-core machine loaded by other work, ctest -j8 took the larger ones to 230 s and
# past 300 s, so their limit is 900 s.
function(korvia_screenshot_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE korvia_options korvia_test_process ${ARG_LIBS} GTest::gtest
                                        GTest::gmock)
  target_compile_definitions(${name}
    PRIVATE KORVIA_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/${name}")
  add_test(NAME ${name} COMMAND ${name})
  add_test(NAME ${name}_2x COMMAND ${name})
  set_tests_properties(${name} ${name}_2x PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  set_tests_properties(${name}_2x PROPERTIES ENVIRONMENT "QT_SCALE_FACTOR=2")
  if(ARG_LABELS)
    set_tests_properties(${name} ${name}_2x PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# korvia_fuzzer(NAME SOURCES... [LIBS ...]): a libFuzzer target, built only with KORVIA_FUZZ.
function(korvia_fuzzer name)
  if(NOT KORVIA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# korvia_install_folders(DESTINATION dir [CONTENTS_OF source])
# Names the folders an install rule writes into: `dir` (under the prefix) and, for a rule that
# copies a folder's contents, the folders below `source`. The install lists those it makes in its
# manifest (cmake/KorviaInstallFolders.cmake), so the uninstall removes them with the files.
# Every install rule names its folders, between korvia_install_folders_begin() and _end() of the
# top folder.
function(korvia_install_folders)
  cmake_parse_arguments(ARG "" "DESTINATION;CONTENTS_OF" "" ${ARGN})
  set_property(GLOBAL APPEND_STRING PROPERTY KORVIA_INSTALL_FOLDER_RULES
               "korvia_folders_rule(\"${ARG_DESTINATION}\" \"${ARG_CONTENTS_OF}\")\n")
endfunction()

# korvia_install_directory(SOURCE DESTINATION): installs the contents of SOURCE into DESTINATION
# and names the folders that makes.
function(korvia_install_directory source destination)
  install(DIRECTORY ${source}/ DESTINATION ${destination})
  korvia_install_folders(DESTINATION ${destination} CONTENTS_OF ${source})
endfunction()

set(KORVIA_INSTALL_FOLDER_RULES_FILE ${CMAKE_BINARY_DIR}/KorviaInstallFolderRules.cmake)
function(korvia_install_folders_begin)
  install(CODE "
    include(\"${CMAKE_SOURCE_DIR}/cmake/KorviaInstallFolders.cmake\")
    korvia_folders_before(\"${CMAKE_BINARY_DIR}\" \"${KORVIA_INSTALL_FOLDER_RULES_FILE}\")
  ")
endfunction()
function(korvia_install_folders_end)
  get_property(rules GLOBAL PROPERTY KORVIA_INSTALL_FOLDER_RULES)
  file(WRITE ${KORVIA_INSTALL_FOLDER_RULES_FILE} "${rules}")
  install(CODE "
    korvia_folders_after(korvia_folders_made)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \${korvia_folders_made})
  ")
endfunction()

# korvia_install_program(TARGET)
# Installs the program into the prefix's bin folder without its debug information, however the
# install is asked for (a RelWithDebInfo program is thirty times its stripped size). The build
# folder's program keeps it: the code is the same, so a debugger or a crash report's addresses
# are read against that copy.
include(GNUInstallDirs)
function(korvia_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  korvia_install_folders(DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT CMAKE_STRIP)
    message(WARNING "no strip program: ${target} is installed with its debug information")
    return()
  endif()
  install(CODE "
    set(korvia_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${korvia_installed}\"
                    RESULT_VARIABLE korvia_stripped)
    if(NOT korvia_stripped EQUAL 0)
      message(FATAL_ERROR \"could not strip \${korvia_installed}\")
    endif()
  ")
endfunction()
