# braktarn_add_gtest(<name> DIR <tests subfolder> LIBS <libs...>)
# One GoogleTest executable per subsystem: every .cpp in tests/<DIR>, plus the shared test support.
function(braktarn_add_gtest name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE braktarn_test_support ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_DIR})
endfunction()

# braktarn_add_window_tests(<executable> LABEL <label> TESTS <Suite.Test...>)
# Tests that open real windows: each runs in a process of its own under xvfb-run (a 1920 x 1080
# screen), so ctest runs them rather than skipping them; without xvfb-run they skip unless a
# display is set. One X server at a time: xvfb-run -a can hand the same display number to two
# runs started together.
function(braktarn_add_window_tests executable)
  cmake_parse_arguments(ARG "" "LABEL" "TESTS" ${ARGN})
  find_program(XVFB_RUN xvfb-run)
  set(window_runner)
  if(XVFB_RUN)
    set(window_runner ${XVFB_RUN} -a -s "-screen 0 1920x1080x24")
  endif()
  foreach(test ${ARG_TESTS})
    add_test(NAME ${test} COMMAND ${window_runner} $<TARGET_FILE:${executable}> --gtest_filter=${test})
    set_tests_properties(${test} PROPERTIES LABELS ${ARG_LABEL} RESOURCE_LOCK xvfb TIMEOUT 180)
  endforeach()
endfunction()
