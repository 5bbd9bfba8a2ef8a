# kiv_add_test(<name> SOURCES ... [LIBS ...] [THREADED] [QT])
# Builds one GoogleTest executable and registers its cases with CTest.
# THREADED marks the cases for the ThreadSanitizer run (label "threaded");
# QT runs them on the offscreen platform.
include(GoogleTest)
function(kiv_add_test name)
  cmake_parse_arguments(KT "THREADED;QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(labels unit)
  if(KT_THREADED)
    list(APPEND labels threaded)
  endif()
  set(env "KIV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(KT_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
  # gtest_discover_tests splits list-valued properties, so labels and
  # environment are set by a file that CTest reads after the discovered tests
  # exist.
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${label_file}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"${labels}\"\n"
    "    ENVIRONMENT \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
endfunction()

# kiv_add_subdirectories(<dir>...) adds each folder that holds a CMakeLists.txt.
function(kiv_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
