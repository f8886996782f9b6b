# veltra_library(NAME SOURCES... DEPS ...): a static library of one layer.
function(veltra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE veltra_warnings)
endfunction()

# veltra_tool(NAME SOURCES... DEPS ...): a program in bin/.
function(veltra_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} veltra_warnings)
endfunction()

# veltra_test(NAME SOURCES... DEPS ...): a GoogleTest program registered with ctest.
function(veltra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main veltra_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VELTRA_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# veltra_folder_library(NAME DEPS ...): a library of every .cpp in this folder.
function(veltra_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)  # a folder whose code is still to come
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  veltra_library(${name} SOURCES ${srcs} DEPS ${ARG_DEPS})
endfunction()

# veltra_folder_test(NAME DEPS ...): one test program of every *_test.cpp here.
function(veltra_folder_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(srcs)
    veltra_test(${name} SOURCES ${srcs} DEPS ${ARG_DEPS})
  endif()
endfunction()
