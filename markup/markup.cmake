# Selection formatting and note boxes.
#   sw_markup_text  the note script, note box markup, colours (and the page scripts' one colour
#                   reader) and link rules (no GTK, no WebKit)
#   (the page side, sw_markup_page, is in page/markup/)
#   sw_markup       the UI side: CWebTextProcess and the note image scheme
set(STASHWELL_ANNOTATION_IMAGE_BASE "stashwell-resource:///notes/" CACHE STRING
    "Web folder of the note box images, ending with /")

add_library(sw_markup_text STATIC
  ${CMAKE_CURRENT_LIST_DIR}/InfoTipScript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NoteBoxMarkup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Colors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CssColorScript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkAddress.cpp)
target_link_libraries(sw_markup_text PUBLIC PkgConfig::GLIB)
target_compile_definitions(sw_markup_text PRIVATE
  STASHWELL_ANNOTATION_IMAGE_BASE="${STASHWELL_ANNOTATION_IMAGE_BASE}")

if(STASHWELL_WITH_GUI)
  # The note images, built into the library, so they are there wherever the add-on is installed.
  set(notes_dir ${CMAKE_SOURCE_DIR}/resources/notes)
  set(notes_c ${CMAKE_CURRENT_BINARY_DIR}/notes-resources.c)
  add_custom_command(OUTPUT ${notes_c}
    COMMAND glib-compile-resources --generate-source --c-name stashwell_notes
            --sourcedir ${notes_dir} --target ${notes_c} ${notes_dir}/notes.gresource.xml
    DEPENDS ${notes_dir}/notes.gresource.xml ${notes_dir}/annotation-hide.png
            ${notes_dir}/annotation-close.png ${notes_dir}/annotation-grippy.png
            ${notes_dir}/annotation-hidden.gif
    VERBATIM)

  add_library(sw_markup STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CWebTextProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NoteImageScheme.cpp
    ${notes_c})
  target_link_libraries(sw_markup PUBLIC PkgConfig::WEBKIT sw_page_channel sw_markup_text
                        sw_capture_text)
endif()
