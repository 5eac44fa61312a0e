# GoogleTest: the system's, or for a cross build one made from source for
# the machine built for.
if(CMAKE_CROSSCOMPILING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/googletest ${PROJECT_BINARY_DIR}/googletest)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
include(${PROJECT_SOURCE_DIR}/cmake/cross_tests.cmake)

# The unit tests of one folder, beside its code: one program, each test
# listed for CTest.
function(vrml_unit_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest GTest::gtest_main)
  vrml_warnings(${name})
  gtest_discover_tests(${name} ${VRML_TEST_DISCOVERY})
endfunction()
