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

# orvik_test_folder(NAME <exe> DEPS ... [SLOW <Suite.Case> ...]): one GoogleTest
# program per tests/ folder. The SLOW cases really wait (a server that answers
# after a client's time-out) and carry the ctest label "slow", so
# `ctest -LE slow` leaves them out.
function(orvik_test_folder)
  cmake_parse_arguments(T "" "NAME" "DEPS;SLOW" ${ARGN})
  # test_<folder> is built from tests/<folder>/*.cpp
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
  add_dependencies(${T_NAME} orvik-ti)
  if(T_SLOW)
    list(JOIN T_SLOW ":" _slow)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${_slow}" PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${_slow}" PROPERTIES TIMEOUT 300 LABELS slow)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
  endif()
endfunction()
