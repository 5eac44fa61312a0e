# The layout check: a file may include the headers of its own folder, the
# public header, and those of the folders whose targets its target links,
# directly or through others. The links are the arrows; this writes down,
# for every target of the project, its sources and the folders they may
# reach (those of targets that publish the project's folders), and a test
# (check_layout.cmake) reads each source and header for #include lines that
# reach elsewhere, or into a folder private to its parent.

# The top folder of the project that a directory lies in.
function(vrml_top_folder directory result)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${directory})
  string(REGEX REPLACE "/.*" "" top "${relative}")
  set(${result} ${top} PARENT_SCOPE)
endfunction()

# The project's targets that `target` links, through any number of others.
function(vrml_linked_closure target result)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      if(TARGET ${link})
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          list(APPEND queue ${link})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${result} ${seen} PARENT_SCOPE)
endfunction()

# Every target that compiles the project's own code: those defined in its
# folders, except GoogleTest built from source for a cross build (through
# cmake/googletest, from a folder outside the project).
function(vrml_own_targets result)
  set(targets)
  set(directories ${PROJECT_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${directory})
    if(relative MATCHES "^(cmake|\\.\\.)(/|$)")
      continue()
    endif()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(defined DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS defined)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        list(APPEND targets ${target})
      endif()
    endforeach()
  endwhile()
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

# The folders of one system each inside platform/: only platform/ itself may
# include from them, so that everything else reaches the system through
# platform.h.
set(VRML_PRIVATE_FOLDERS platform/posix platform/windows)

# Writes the table for every target of the project's own, and adds the test.
function(vrml_layout_check)
  set(table "")
  vrml_own_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(directory ${target} SOURCE_DIR)
    vrml_top_folder(${directory} own)
    vrml_linked_closure(${target} closure)
    set(allowed ${own})
    foreach(linked IN LISTS closure)
      # Only a target that publishes the project's folders opens its own:
      # the library publishes include/ alone, so rewrite/ stays private.
      get_target_property(published ${linked} INTERFACE_INCLUDE_DIRECTORIES)
      if(published AND "${PROJECT_SOURCE_DIR}" IN_LIST published)
        get_target_property(linkedDirectory ${linked} SOURCE_DIR)
        vrml_top_folder(${linkedDirectory} folder)
        list(APPEND allowed ${folder})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    get_target_property(sources ${target} SOURCES)
    # Headers belong to the folder, and the folder to its library.
    file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR} ${directory}/*.h)
    get_target_property(type ${target} TYPE)
    set(files)
    foreach(source IN LISTS sources)
      # Objects of other targets (the installed library's) are checked there.
      if(source MATCHES "^\\$<TARGET_OBJECTS:")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${source})
        set(source ${directory}/${source})
      endif()
      file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
      list(APPEND files ${source})
    endforeach()
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND files ${headers})
    endif()
    string(JOIN "," allowedText ${allowed})
    foreach(file IN LISTS files)
      string(APPEND table "${file} ${allowedText}\n")
    endforeach()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layout.txt "${table}")
  add_test(NAME Layout.IncludesFollowTheLinks
           COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
                   -DTABLE=${PROJECT_BINARY_DIR}/layout.txt
                   "-DPRIVATE=${VRML_PRIVATE_FOLDERS}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_layout.cmake)
endfunction()
