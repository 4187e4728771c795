# The tree binding: items of a tree widget and the collection's nodes in step. No GTK: it talks to
# the tree through the small ITreeView interface.
add_library(sw_treebinding STATIC ${CMAKE_CURRENT_LIST_DIR}/TreeNodeBinding.cpp)
target_link_libraries(sw_treebinding PUBLIC sw_collection)
