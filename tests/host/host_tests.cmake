# Address and extension-folder rules: no display needed, also run under the sanitizers.
stashwell_add_test(NAME host_core_test LABEL host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AddressTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ExtensionFolderTest.cpp
  LIBS sw_host_core)
