# veltra_module(NAME <lib> DEPENDS <libs...>)
# One folder, one static library: every .cpp of the folder except its *_test.cpp
# and *_bench.cpp files (a folder builds its benchmarks in its own CMakeLists).
# The folder's *_test.cpp files become one GoogleTest executable, <lib>_tests,
# linked against the library and the shared test support.
function(veltra_module)
  cmake_parse_arguments(M "" "NAME" "DEPENDS;TEST_DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(benches)
    list(REMOVE_ITEM sources ${benches})
  endif()
  if(sources)
    add_library(${M_NAME} STATIC ${sources})
    target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPENDS} Threads::Threads)
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPENDS} Threads::Threads)
  endif()
  if(tests)
    add_executable(${M_NAME}_tests ${tests})
    target_link_libraries(${M_NAME}_tests PRIVATE ${M_NAME} ${M_TEST_DEPENDS}
                          veltra_test_support GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${M_NAME}_tests
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "VELTRA_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
