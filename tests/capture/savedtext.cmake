stashwell_add_test(NAME capture_text_test LABEL capture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SavedTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ResourceTokensTest.cpp
  LIBS sw_capture_text sw_capture_tokens)

stashwell_add_test(NAME capture_page_test LABEL capture GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageSavedTextTest.cpp
  LIBS sw_test_page sw_capture_ui)
