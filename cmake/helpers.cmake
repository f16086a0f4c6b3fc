# Adds every immediate subdirectory of the current source directory that has a
# CMakeLists.txt, so that a new feature folder needs no edit of its parent.
function(tarnik_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# The tests are compiled into a handful of programs, one per group of test folders
# (tarnik_test_program in tests/CMakeLists.txt), instead of one program per test: linking the
# whole back end once per group, not once per test, is most of what a build costs.
#
# tarnik_test_program(<program> FOLDERS <folder...>): the program that the tests of
# tests/<folder>/ (and below) are linked into.
function(tarnik_test_program program)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  add_executable(${program})
  target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  foreach(folder IN LISTS ARG_FOLDERS)
    set_property(GLOBAL PROPERTY TARNIK_TEST_PROGRAM_${folder} ${program})
  endforeach()
endfunction()

# The GoogleTest filter that selects the suites defined in `sources`: plain, fixture, typed
# and value-parameterised ones (whose instances are named Prefix/Suite or Suite/N).
function(tarnik_test_filter out)
  set(suites)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(STRINGS "${path}" lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\([ \t]*[A-Za-z0-9_]+[ \t]*,")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
      list(APPEND suites "${suite}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(NOT suites)
    message(FATAL_ERROR "no GoogleTest suite found in ${ARGN}")
  endif()
  set(patterns)
  foreach(suite IN LISTS suites)
    list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
  endforeach()
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# tarnik_add_test(<name> SOURCES <files...> LIBS <targets...> [WRAPPER <command...>]
#                 [TIMEOUT <s>] [LABELS <labels...>] [OWN_PROGRAM])
# One CTest test: the GoogleTest suites of SOURCES, run from the test program of the folder
# with a filter that selects them. <name> is also an object library of SOURCES, so a test's
# CMakeLists can give it include folders and definitions. OWN_PROGRAM builds a program of its
# own, for a test that must not share its process image (one that replaces the global
# allocator, say). WRAPPER runs the program inside a command such as the private keyring
# session of scripts/with-keyring.sh.
function(tarnik_add_test name)
  cmake_parse_arguments(ARG "OWN_PROGRAM" "TIMEOUT" "SOURCES;LIBS;WRAPPER;LABELS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TARNIK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} tarnik_test_support GTest::gtest GTest::gmock)
  if(ARG_OWN_PROGRAM)
    set(program ${name}_program)
    add_executable(${program})
    target_link_libraries(${program} PRIVATE ${name} GTest::gtest_main)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${program}>)
  else()
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX REPLACE "/.*" "" folder "${folder}")
    get_property(program GLOBAL PROPERTY TARNIK_TEST_PROGRAM_${folder})
    if(NOT program)
      message(FATAL_ERROR "tests/${folder} belongs to no test program (tarnik_test_program in tests/CMakeLists.txt)")
    endif()
    target_link_libraries(${program} PRIVATE ${name})
    tarnik_test_filter(filter ${ARG_SOURCES})
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${program}> "--gtest_filter=${filter}")
    file(APPEND "${CMAKE_BINARY_DIR}/test-filters.txt" "${program} ${name} ${filter}\n")
  endif()
  set(timeout 300)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "TARNIK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
