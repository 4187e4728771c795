# stashwell_add_test(NAME <name> LABEL <folder> SOURCES <files...> LIBS <targets...> [GUI])
# One GoogleTest executable per component; its tests carry the folder's label, and "gui" when they
# need a display (those run under Xvfb and are left out of the sanitizer build).
function(stashwell_add_test)
  cmake_parse_arguments(T "GUI" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(T_GUI AND NOT STASHWELL_WITH_GUI)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} sw_test_support GTest::gtest GTest::gtest_main)
  set(labels ${T_LABEL})
  if(T_GUI)
    list(APPEND labels gui)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${labels}" TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
endfunction()

# stashwell_add_fuzz_replay(NAME <name> LABEL <folder> SOURCES <fuzz target source> LIBS <targets...>
#                           SEEDS <folders...>)
# A plain test that runs every seed of the folders through the fuzz target's entry function, in
# every build (no clang needed), so that a crash once found and fixed stays fixed.
function(stashwell_add_fuzz_replay)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${T_NAME}_seeds ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/FuzzSeedReplay.cpp)
  target_link_libraries(${T_NAME}_seeds PRIVATE ${T_LIBS})
  add_test(NAME ${T_NAME}_seeds COMMAND ${T_NAME}_seeds ${T_SEEDS})
  set_tests_properties(${T_NAME}_seeds PROPERTIES LABELS "${T_LABEL};fuzz-seeds" TIMEOUT 120)
endfunction()
