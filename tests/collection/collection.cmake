stashwell_add_test(NAME collection_test LABEL collection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/XmlDomTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostileDocumentTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StashwellNodeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CollectionStoreTest.cpp
  LIBS sw_collection)
