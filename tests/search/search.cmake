# The search engine against real collections, snapshot files and SQLite files in temp folders.
stashwell_add_test(NAME search_test LABEL search
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SearchQueryTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SnapshotTextTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SearchServiceTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/browser/notification/HelperProcess.cpp
  LIBS sw_search sw_snapshot_file sw_notification)
target_compile_definitions(search_test PRIVATE NOTICE_HELPER_PATH="$<TARGET_FILE:notice_helper>")
add_dependencies(search_test notice_helper)
