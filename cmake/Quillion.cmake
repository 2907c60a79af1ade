# Shared build rules: one static library per folder, one test program per *_test.cpp.

include(GoogleTest)

# Precompiled headers. Most of a file's compile time goes to the standard,
# Qt and test framework headers it includes, the same ones for nearly every
# file: each kind of target (windowless library, Qt library, test, Qt test)
# parses them once per build into a header of its own, made by a small
# target with exactly the flags of its users, and every target of that kind
# reuses it. Our own headers stay out, so that a change to them rebuilds
# only the files that include them.
set(QN_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <random>
    <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(QN_PCH_QT <QApplication> <QBoxLayout> <QComboBox> <QDir> <QHeaderView> <QImage> <QKeyEvent>
    <QLabel> <QLineEdit> <QListWidget> <QMouseEvent> <QPainter> <QScrollBar> <QTimer> <QWidget>)
set(QN_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# True in OUT when TARGET links Qt's widgets, directly or through a library.
function(qn_links_qt target out)
  set(seen)
  set(queue ${target})
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL "Qt6::Widgets")
      set(found TRUE)
      break()
    endif()
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS libs ilibs)
      if(l AND NOT l MATCHES "NOTFOUND$" AND NOT l MATCHES "^\\$<")
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Gives TARGET the precompiled headers of KIND (lib, lib_qt, test, test_qt),
# making the target that builds them the first time a kind is asked for.
function(qn_use_pch target kind)
  if(NOT QN_PCH)
    return()
  endif()
  set(anchor qn_pch_${kind})
  if(NOT TARGET ${anchor})
    set(src ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
    file(WRITE ${src} "// The precompiled headers' own translation unit.\n")
    add_library(${anchor} STATIC EXCLUDE_FROM_ALL ${src})
    set(headers ${QN_PCH_STD})
    if(kind MATCHES "qt")
      target_link_libraries(${anchor} PRIVATE Qt6::Widgets)
      list(APPEND headers ${QN_PCH_QT})
    endif()
    if(kind MATCHES "test")
      target_compile_options(${anchor} PRIVATE ${QN_TEST_COMPILE_OPTIONS})
      target_link_libraries(${anchor} PRIVATE GTest::gtest GTest::gmock)
      target_compile_definitions(${anchor} PRIVATE QN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                 QN_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
      list(APPEND headers ${QN_PCH_TEST})
    elseif(kind STREQUAL "lib" AND QN_FUZZ)
      target_compile_options(${anchor} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    target_precompile_headers(${anchor} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${anchor})
endfunction()

# qn_library(NAME name [DEPS lib...] [QT])
# Builds every .cpp directly in the calling folder into a static library.
function(qn_library)
  cmake_parse_arguments(QL "QT" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # A folder without code yet still answers to its name, so that the
    # libraries above it can list it.
    add_library(${QL_NAME} INTERFACE)
    target_include_directories(${QL_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${QL_NAME} INTERFACE ${QL_DEPS})
    return()
  endif()
  add_library(${QL_NAME} STATIC ${sources})
  target_include_directories(${QL_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${QL_NAME} PUBLIC ${QL_DEPS})
  if(QL_QT)
    set_target_properties(${QL_NAME} PROPERTIES AUTOMOC ON)
    qn_use_pch(${QL_NAME} lib_qt)
  else()
    if(QN_FUZZ)
      # The code the fuzz targets reach reports its coverage to the fuzzer;
      # the windows and the tests need not.
      target_compile_options(${QL_NAME} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    qn_use_pch(${QL_NAME} lib)
  endif()
endfunction()

# Test programs whose tests run for tens of seconds each: other programs
# (LibreOffice, spandsp's fax terminal, efax, the installer, X servers)
# or many child processes.
set(QN_LONG_TESTS
  app_WpPage_test app_run_test app_mail_page_test app_fax_calls_test app_pgp_mail_test app_MnFormLang_test
  controls_rtf_interop_test fax_send_call_test fax_receive_call_test fax_efax_call_test
  installer_wizard_run_test installer_dist_test installer_install_interrupt_test installer_install_net_test
  engine_shared_reads_process_test engine_data_file_records_process_test mail_pop_test mail_smtp_test)

# The tests' own code is glue around the code under test, which keeps the
# build's optimisation: compiled without any, it builds in far less time.
set(QN_TEST_COMPILE_OPTIONS -O0)

# qn_tests(LIBS lib...)
# Every *_test.cpp in the calling folder becomes one test program; the other
# .cpp files of the folder form a support library shared by those programs.
function(qn_tests)
  cmake_parse_arguments(QT "" "" "LIBS" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER support EXCLUDE REGEX "_test\\.cpp$")
  set(support_lib)
  if(support)
    set(support_lib ${prefix}_testsupport)
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${QT_LIBS} GTest::gtest)
    target_include_directories(${support_lib} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${support_lib} PRIVATE QN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               QN_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    target_compile_options(${support_lib} PRIVATE ${QN_TEST_COMPILE_OPTIONS})
  endif()
  set(pch test)
  qn_links_qt("${QT_LIBS}" links_qt)
  if(links_qt)
    set(pch test_qt)
  endif()
  if(support_lib)
    qn_use_pch(${support_lib} ${pch})
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${support_lib} ${QT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE QN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               QN_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    target_compile_options(${target} PRIVATE ${QN_TEST_COMPILE_OPTIONS})
    qn_use_pch(${target} ${pch})
    # The long end-to-end runs start first, so that the short tests fill
    # the processors around them instead of waiting at the end.
    set(cost 1)
    if(target IN_LIST QN_LONG_TESTS)
      set(cost 1000)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600 COST ${cost})
  endforeach()
endfunction()

# Links SQLite (a benchmark and test peer, never part of the program) to
# one target: through pkg-config where it is there, else found directly.
function(qn_link_sqlite target)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(SQLITE3 IMPORTED_TARGET sqlite3)
  endif()
  if(SQLITE3_FOUND)
    target_link_libraries(${target} PRIVATE PkgConfig::SQLITE3)
  else()
    find_path(SQLITE3_INCLUDE_DIR sqlite3.h REQUIRED)
    find_library(SQLITE3_LIBRARY sqlite3 REQUIRED)
    target_include_directories(${target} PRIVATE ${SQLITE3_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${SQLITE3_LIBRARY})
  endif()
endfunction()
