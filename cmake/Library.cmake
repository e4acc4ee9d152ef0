# orvik_library(NAME <lib> [DEPS ...]): one static library per src/ folder,
# made of every .cpp in that folder (subfolders included). Public headers are
# included as "<folder>/<module>.h" from src/.
function(orvik_library)
  cmake_parse_arguments(L "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${L_NAME} STATIC ${_srcs})
    target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS})
  endif()
endfunction()

# orvik_test_folder(NAME <exe> DEPS ... [SHARDS <n>] [SLOW <Suite.Case> ...]
#                   [OWN_PROCESS <Suite.Case> ...] [TIMING <Suite.Case> ...]):
# one GoogleTest program per tests/ folder, built from tests/<folder>/*.cpp.
#
# Under ctest the program runs its cases in one process (in SHARDS processes
# of an equal share each, for the larger programs, so `ctest -j` keeps every
# core busy): ctest entries `<exe>` or `<exe>/<k>`. Two kinds of cases run
# apart, one ctest entry each:
# - SLOW cases really wait (a server that answers after a client's
#   time-out); label "slow", so `ctest -LE slow` leaves them out;
# - OWN_PROCESS cases change what the whole process shares (resource
#   limits, signal dispositions) in a way they cannot undo; label
#   "own_process";
# - TIMING cases check a bound of time or memory that ThreadSanitizer's
#   slowdown and shadow memory break without a fault; label "timing", which
#   scripts/tsan.sh leaves out. A case that is also SLOW carries both labels.
#
# The program's own code is compiled without optimisation, in batches of
# sources (a unity build): it only drives the libraries, which keep the
# build's flags, and this halves the time the tests take to compile.
function(orvik_test_folder)
  cmake_parse_arguments(T "" "NAME;SHARDS" "DEPS;SLOW;OWN_PROCESS;TIMING" ${ARGN})
  string(REGEX REPLACE "^test_" "" _folder ${T_NAME})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${T_NAME} ${_srcs})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} orvik_test_support GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    ORVIK_TEST_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ORVIK_TEST_CLI_BINARY="$<TARGET_FILE:orvik-ti>")
  orvik_test_code(${T_NAME})
  add_dependencies(${T_NAME} orvik-ti)

  set(_apart ${T_SLOW} ${T_OWN_PROCESS} ${T_TIMING})
  list(REMOVE_DUPLICATES _apart)
  set(_filter "*")
  if(_apart)
    list(JOIN _apart ":" _joined)
    set(_filter "-${_joined}")
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  if(T_SHARDS EQUAL 1)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1 "--gtest_filter=${_filter}")
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600)
  else()
    math(EXPR _last "${T_SHARDS} - 1")
    foreach(_k RANGE ${_last})
      add_test(NAME ${T_NAME}/${_k} COMMAND ${T_NAME} --gtest_brief=1 "--gtest_filter=${_filter}")
      set_tests_properties(${T_NAME}/${_k} PROPERTIES TIMEOUT 600
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${_k}")
    endforeach()
  endif()
  foreach(_case ${_apart})
    set(_labels "")
    foreach(_kind SLOW OWN_PROCESS TIMING)
      if(_case IN_LIST T_${_kind})
        string(TOLOWER ${_kind} _label)
        list(APPEND _labels ${_label})
      endif()
    endforeach()
    add_test(NAME ${_case} COMMAND ${T_NAME} "--gtest_filter=${_case}")
    set_tests_properties(${_case} PROPERTIES TIMEOUT 600 LABELS "${_labels}")
  endforeach()
endfunction()

# orvik_test_code(<target>): test code is built unoptimised and in unity
# batches of up to 8 sources (see above). The helpers of each test file sit
# in an anonymous namespace, so names shared by two files of one folder are
# a compile error in a batch: shared helpers belong in tests/support or a
# header of the folder. (-Wsubobject-linkage warns of fixtures in those
# namespaces once the files are batched; in a test file that is intended.)
function(orvik_test_code target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${target} PRIVATE -O0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
