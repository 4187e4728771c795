stashwell_add_test(NAME collection_test LABEL collection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/XmlDomTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XmlCharactersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostileDocumentTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StashwellNodeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CollectionStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreePrinterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JournalBatchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JournalSharingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JournalFrontTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DurableOrderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CollectionLeftoversTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FlatIndexTest.cpp
  LIBS sw_collection)
# The tree printer is run as the user runs it.
target_compile_definitions(collection_test PRIVATE STASHWELL_TREE_TOOL="$<TARGET_FILE:stashwell-tree>")
add_dependencies(collection_test stashwell-tree)

stashwell_add_fuzz_replay(NAME xml_loader_fuzz LABEL collection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlLoaderFuzz.cpp
  LIBS sw_collection
  SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/collection/xml-seeds)

# A libFuzzer target for the XML loader (clang only): configure a build with
# CXX=clang++ -DSTASHWELL_FUZZ=ON -DSTASHWELL_WITH_GUI=OFF and build xml_loader_fuzz.
option(STASHWELL_FUZZ "Build the collection's fuzz targets (needs clang)" OFF)
if(STASHWELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "STASHWELL_FUZZ needs clang++ (CXX=clang++)")
  endif()
  # The loader's own sources are built into the target, so that libFuzzer sees their coverage.
  add_executable(xml_loader_fuzz
    ${CMAKE_CURRENT_LIST_DIR}/XmlLoaderFuzz.cpp
    ${CMAKE_SOURCE_DIR}/collection/XmlCharacters.cpp
    ${CMAKE_SOURCE_DIR}/collection/XmlDocumentWrapper.cpp
    ${CMAKE_SOURCE_DIR}/collection/XmlNodeWrapper.cpp)
  target_compile_options(xml_loader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(xml_loader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xml_loader_fuzz PRIVATE PkgConfig::PUGIXML PkgConfig::GLIB)
endif()
