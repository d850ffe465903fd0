# veltra_module(NAME <lib> [OBJECT] DEPENDS <libs...> [TEST_DEPENDS <libs...>]
#               [EXCLUDE <files...>] [SOURCES <files...>]
#               [TEST_MAIN <file>] [TEST_SOURCES <files...>] [TEST_ENVIRONMENT <VAR=value...>])
# One folder, one library: every .cpp of the folder except its *_test.cpp and
# *_bench.cpp files (a folder builds its benchmarks in its own CMakeLists) and
# the EXCLUDEd ones (the mains of its programs), with SOURCES beside them.
# OBJECT makes an object library, for resources that must register
# themselves in every program linked with it.
# With VELTRA_TESTS the folder's *_test.cpp files become one GoogleTest
# executable, <lib>_tests, linked against the library and the shared test
# support, with GoogleTest's main unless TEST_MAIN names the folder's own.
function(veltra_module)
  cmake_parse_arguments(M "OBJECT" "NAME;TEST_MAIN" "DEPENDS;TEST_DEPENDS;EXCLUDE;SOURCES;TEST_SOURCES;TEST_ENVIRONMENT"
                        ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  set(left_out ${tests} ${benches})
  foreach(file IN LISTS M_EXCLUDE M_TEST_MAIN)
    list(APPEND left_out ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(left_out)
    list(REMOVE_ITEM sources ${left_out})
  endif()
  list(APPEND sources ${M_SOURCES})
  if(M_OBJECT)
    add_library(${M_NAME} OBJECT ${sources})
  elseif(sources)
    add_library(${M_NAME} STATIC ${sources})
  else()
    add_library(${M_NAME} INTERFACE)
  endif()
  if(sources)
    target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPENDS} Threads::Threads)
  else()
    target_include_directories(${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPENDS} Threads::Threads)
  endif()
  if(tests AND VELTRA_TESTS)
    if(M_TEST_MAIN)
      set(test_main GTest::gtest)
    else()
      set(test_main GTest::gtest_main)
    endif()
    add_executable(${M_NAME}_tests ${tests} ${M_TEST_MAIN} ${M_TEST_SOURCES})
    target_link_libraries(${M_NAME}_tests PRIVATE ${M_NAME} ${M_TEST_DEPENDS}
                          veltra_test_support ${test_main} GTest::gmock)
    gtest_discover_tests(${M_NAME}_tests
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "VELTRA_BUILD_DIR=${PROJECT_BINARY_DIR};${M_TEST_ENVIRONMENT}")
  endif()
endfunction()
