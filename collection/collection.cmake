# The collection model and store: XML DOM layer on pugixml, nodes, store. No GTK.
add_library(sw_collection STATIC
  ${CMAKE_CURRENT_LIST_DIR}/XmlCharacters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlDocumentWrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlNodeWrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StashwellNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NodeIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CollectionStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CollectionChange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CollectionJournal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JournalFront.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DurableOrder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CollectionKeeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CollectionLeftovers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CollectionRewriter.cpp)
find_package(Threads REQUIRED)
target_link_libraries(sw_collection PUBLIC sw_platform_base sw_ipc PkgConfig::PUGIXML Threads::Threads)

# Prints the collection of STASHWELL_HOME as an indented tree, or its orphaned snapshot files.
add_executable(stashwell-tree ${CMAKE_CURRENT_LIST_DIR}/tools/TreePrinterMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/OrphanSnapshots.cpp)
# The snapshot reader of the search (decoding and a real HTML parser) reads the orphans' titles.
target_link_libraries(stashwell-tree PRIVATE sw_collection sw_search)
