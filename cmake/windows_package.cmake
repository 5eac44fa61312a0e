# The Windows release: a zip of the program, which needs nothing beside it,
# with the licence and the manual page as HTML, all in its top folder. The
# install rules for other systems stay out of it.
if(WIN32)
  install(TARGETS vrml-finalize RUNTIME DESTINATION . COMPONENT WindowsZip)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
          COMPONENT WindowsZip)
  find_program(VRML_MANDOC mandoc REQUIRED)
  set(VRML_MANUAL_HTML ${PROJECT_BINARY_DIR}/vrml-finalize.html)
  add_custom_command(
    OUTPUT ${VRML_MANUAL_HTML}
    COMMAND sh -c "\"$0\" -T html \"$1\" >\"$2\"" ${VRML_MANDOC}
            ${PROJECT_BINARY_DIR}/doc/vrml-finalize.1 ${VRML_MANUAL_HTML}
    DEPENDS ${PROJECT_BINARY_DIR}/doc/vrml-finalize.1
    VERBATIM)
  add_custom_target(manual_html ALL DEPENDS ${VRML_MANUAL_HTML})
  install(FILES ${VRML_MANUAL_HTML} DESTINATION . COMPONENT WindowsZip)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};WindowsZip;/")
endif()
