# stashwell_add_test(NAME <name> LABEL <folder> SOURCES <files...> LIBS <targets...> [GUI] [SERIAL])
# One GoogleTest executable per component; its tests carry the folder's label, and "gui" when they
# need a display (those run under Xvfb and are left out of the sanitizer build). SERIAL tests run
# with no other test beside them (whole browsers with a bus of their own, whose start-up timeouts a
# fully loaded machine would exceed).
function(stashwell_add_test)
  cmake_parse_arguments(T "GUI;SERIAL" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(T_GUI AND NOT STASHWELL_WITH_GUI)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  stashwell_watch_leaks_after_startup(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} sw_test_support GTest::gtest GTest::gtest_main)
  set(labels ${T_LABEL})
  if(T_GUI)
    list(APPEND labels gui)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
  # The labels are set once the discovered tests are known: passed through the discovery step's
  # PROPERTIES, a list of labels is split up and only the first one stays.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  set(serial "")
  if(T_SERIAL)
    set(serial " RUN_SERIAL TRUE")
  endif()
  file(WRITE ${label_file}
    "if(${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${labels}\"${serial})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# stashwell_watch_leaks_after_startup(<executable>): in a sanitized build, the leak check ignores
# what the shared libraries allocate while they initialise (see tests/support/LibraryStartupLeaks.cpp).
function(stashwell_watch_leaks_after_startup target)
  if(STASHWELL_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/LibraryStartupLeaks.cpp)
  endif()
endfunction()

# stashwell_for_web_process(<target>): a test module that WebKit loads into its web process, which
# has no sanitizer runtime, is built without the sanitizers. Only for targets that link nothing of
# ours (the real page-side module gets a build of its own: cmake/UnsanitizedPageModule.cmake).
function(stashwell_for_web_process target)
  if(STASHWELL_SANITIZE)
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(options ${target} ${property})
      if(options)
        list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
        set_target_properties(${target} PROPERTIES ${property} "${options}")
      endif()
    endforeach()
  endif()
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
