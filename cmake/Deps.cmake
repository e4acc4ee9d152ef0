# Every outside dependency is found here and nowhere else.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)            # SQLite::SQLite3
find_package(CURL REQUIRED)               # CURL::libcurl
find_package(nlohmann_json 3 REQUIRED)    # nlohmann_json::nlohmann_json
find_package(yaml-cpp REQUIRED)           # yaml-cpp
find_package(LibXml2 REQUIRED)            # LibXml2::LibXml2
find_package(date REQUIRED)               # date::date

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Debian's cpp-httplib is a compiled library: always link this target so its defines match.
# Only the tests' loopback servers and clients use it.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The TAXII server's HTTP layer.
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)

find_library(UNISTRING_LIBRARY NAMES unistring REQUIRED)
find_path(UNISTRING_INCLUDE_DIR NAMES unistr.h REQUIRED)
add_library(orvik_unistring INTERFACE)
target_link_libraries(orvik_unistring INTERFACE ${UNISTRING_LIBRARY})
target_include_directories(orvik_unistring INTERFACE ${UNISTRING_INCLUDE_DIR})

add_library(orvik_pcre2 INTERFACE)
target_link_libraries(orvik_pcre2 INTERFACE PkgConfig::PCRE2)
target_compile_definitions(orvik_pcre2 INTERFACE PCRE2_CODE_UNIT_WIDTH=8)

if(ORVIK_BUILD_UI)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
  find_package(glfw3 REQUIRED)            # glfw
  find_package(OpenGL REQUIRED)           # OpenGL::GL
  add_library(orvik_imgui INTERFACE)
  target_link_libraries(orvik_imgui INTERFACE PkgConfig::IMGUI glfw OpenGL::GL ${CMAKE_DL_LIBS})
  target_include_directories(orvik_imgui INTERFACE /usr/include/imgui /usr/include/imgui/backends)
endif()

if(ORVIK_BUILD_TESTS)
  find_package(GTest REQUIRED)            # GTest::gtest_main
  find_package(ZLIB REQUIRED)             # ZLIB::ZLIB: the tests' compressed PDF streams
endif()
if(ORVIK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
