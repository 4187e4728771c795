stashwell_add_test(NAME collection_test LABEL collection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/XmlDomTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostileDocumentTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StashwellNodeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CollectionStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreePrinterTest.cpp
  LIBS sw_collection)
# The tree printer is run as the user runs it.
target_compile_definitions(collection_test PRIVATE STASHWELL_TREE_TOOL="$<TARGET_FILE:stashwell-tree>")
add_dependencies(collection_test stashwell-tree)
