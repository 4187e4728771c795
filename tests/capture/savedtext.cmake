stashwell_add_test(NAME capture_text_test LABEL capture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SavedTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ResourceTokensTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StylesheetTextTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SavedTextBodyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SnapshotAssemblyTest.cpp
  LIBS sw_capture_text sw_capture_tokens sw_capture_body sw_capture_assembly)

stashwell_add_test(NAME capture_page_test LABEL capture GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageSavedTextTest.cpp
  LIBS sw_test_page sw_capture_ui)
