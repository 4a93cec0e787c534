# The Windows installer (Tools/Installer/HelpDeskAdmin.nsi), made by NSIS's
# makensis on the build machine with the rest of the Windows build: it writes
# HelpDeskAdmin-Setup.exe into the build folder (build/win for the test script). The programs go in
# stripped, since the build keeps their debugging information.
find_program(OM_MAKENSIS makensis)
find_program(OM_MINGW_STRIP x86_64-w64-mingw32-strip)
if(NOT OM_MAKENSIS OR NOT OM_MINGW_STRIP)
  message(STATUS "makensis or the mingw strip missing: no installer target")
  return()
endif()

set(OM_INSTALLER ${CMAKE_BINARY_DIR}/HelpDeskAdmin-Setup.exe)
set(OM_INSTALLER_STAGE ${CMAKE_BINARY_DIR}/installer-stage)
add_custom_command(OUTPUT ${OM_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OM_INSTALLER_STAGE}
  COMMAND ${OM_MINGW_STRIP} -o ${OM_INSTALLER_STAGE}/Korvath.exe $<TARGET_FILE:Korvath>
  COMMAND ${OM_MINGW_STRIP} -o ${OM_INSTALLER_STAGE}/Velquor.exe $<TARGET_FILE:Velquor>
  COMMAND ${OM_MAKENSIS} -V2 -NOCD
          -DKORVATH_EXE=${OM_INSTALLER_STAGE}/Korvath.exe
          -DVELQUOR_EXE=${OM_INSTALLER_STAGE}/Velquor.exe
          -DOUTFILE=${OM_INSTALLER}
          ${PROJECT_SOURCE_DIR}/Tools/Installer/HelpDeskAdmin.nsi
  DEPENDS Korvath Velquor ${PROJECT_SOURCE_DIR}/Tools/Installer/HelpDeskAdmin.nsi
  COMMENT "Making the Windows installer HelpDeskAdmin-Setup.exe"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${OM_INSTALLER})

# A silent install and uninstall in a Wine prefix of its own.
if(OM_BUILD_TESTS)
  add_test(NAME windows_installer
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-installer.sh ${OM_INSTALLER})
  set_tests_properties(windows_installer PROPERTIES TIMEOUT 300)
endif()
