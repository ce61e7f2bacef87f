# The application bundle: the directory that an update replaces as a whole.
#
# quilo_add_bundle(<bundle-target> APP <executable-target> OUTPUT_DIR <dir>
#   [NAME <name>] [DISPLAY_NAME <text>] [IDENTIFIER <id>] [VERSION <v>]
#   [ICONS <dir>] [INSTALL])
# lays out, at build time,
#   <dir>/<name>.app/Contents/MacOS/<executable file name>
#   <dir>/<name>.app/Contents/MacOS/sash-update-agent   (when the build has it)
#   <dir>/<name>.app/Contents/Info.plist   (CFBundleExecutable, identifier, version)
#   <dir>/<name>.app/Contents/Resources/   (the .png, .icns and .ico files of ICONS)
# NAME and DISPLAY_NAME default to "Quilo", IDENTIFIER and VERSION to the
# deployment cache values, ICONS to the repository's icons/ folder. The bundle
# path is the target's QUILO_BUNDLE_DIR property.
#
# INSTALL (for the shipped build) adds install rules: the bundle under
# <prefix>/${QUILO_BUNDLE_INSTALL_DIR}, a .desktop entry that starts the
# bundle's executable, and hicolor icons that link into the bundle's
# Resources, so that both follow the bundle through updates.
# The templates live beside this file's folder, wherever it is included from.
get_filename_component(_QUILO_BUNDLE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(QUILO_BUNDLE_INSTALL_DIR "lib/quilo-desktop" CACHE STRING
    "Folder (relative to the install prefix) that holds the installed application bundle")

function(quilo_add_bundle target)
  cmake_parse_arguments(B "INSTALL" "APP;OUTPUT_DIR;NAME;DISPLAY_NAME;IDENTIFIER;VERSION;ICONS" "" ${ARGN})
  if(NOT B_APP OR NOT B_OUTPUT_DIR)
    message(FATAL_ERROR "quilo_add_bundle(${target}): APP and OUTPUT_DIR are required")
  endif()
  if(NOT B_NAME)
    set(B_NAME "Quilo")
  endif()
  if(NOT B_DISPLAY_NAME)
    set(B_DISPLAY_NAME "Quilo")
  endif()
  if(NOT B_IDENTIFIER)
    set(B_IDENTIFIER "${QUILO_IDENTIFIER}")
  endif()
  if(NOT B_VERSION)
    set(B_VERSION "${QUILO_VERSION}")
  endif()
  if(NOT B_ICONS)
    set(B_ICONS "${_QUILO_BUNDLE_ROOT}/icons")
  endif()
  foreach(value B_NAME B_DISPLAY_NAME B_IDENTIFIER B_VERSION)
    # Values go into XML and a desktop entry unescaped.
    if("${${value}}" MATCHES "[<>&\"'$`\\\\%]")
      message(FATAL_ERROR "quilo_add_bundle(${target}): ${value} holds a character not allowed there")
    endif()
  endforeach()

  set(bundle "${B_OUTPUT_DIR}/${B_NAME}.app")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle")
  set(BUNDLE_DISPLAY_NAME "${B_DISPLAY_NAME}")
  set(BUNDLE_IDENTIFIER "${B_IDENTIFIER}")
  set(BUNDLE_VERSION "${B_VERSION}")
  set(BUNDLE_EXECUTABLE "$<TARGET_FILE_NAME:${B_APP}>")
  configure_file("${_QUILO_BUNDLE_ROOT}/packaging/Info.plist.in" "${work}/Info.plist.in" @ONLY)
  file(GENERATE OUTPUT "${work}/Info.plist" INPUT "${work}/Info.plist.in")

  file(GLOB icons CONFIGURE_DEPENDS "${B_ICONS}/*.png" "${B_ICONS}/*.icns" "${B_ICONS}/*.ico")
  set(copy_icons "")
  if(icons)
    set(copy_icons COMMAND ${CMAKE_COMMAND} -E copy ${icons} "${bundle}/Contents/Resources/")
  endif()
  # The update agent travels with the executable, so an update replaces both.
  set(agent "")
  if(TARGET sash-update-agent)
    set(agent "$<TARGET_FILE:sash-update-agent>")
  endif()
  add_custom_command(
    OUTPUT "${work}/stamp"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/MacOS" "${bundle}/Contents/Resources"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${B_APP}>" ${agent} "${bundle}/Contents/MacOS/"
    COMMAND ${CMAKE_COMMAND} -E copy "${work}/Info.plist" "${bundle}/Contents/Info.plist"
    ${copy_icons}
    COMMAND ${CMAKE_COMMAND} -E touch "${work}/stamp"
    DEPENDS ${B_APP} ${agent} "${work}/Info.plist" ${icons}
    COMMENT "Laying out ${B_NAME}.app"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${work}/stamp")
  set_target_properties(${target} PROPERTIES QUILO_BUNDLE_DIR "${bundle}")

  if(B_INSTALL)
    set(installed "${CMAKE_INSTALL_PREFIX}/${QUILO_BUNDLE_INSTALL_DIR}/${B_NAME}.app")
    install(DIRECTORY "${bundle}" DESTINATION "${QUILO_BUNDLE_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
    set(BUNDLE_EXEC_PATH "${installed}/Contents/MacOS/$<TARGET_FILE_NAME:${B_APP}>")
    configure_file("${_QUILO_BUNDLE_ROOT}/packaging/quilo-desktop.desktop.in" "${work}/desktop.in" @ONLY)
    file(GENERATE OUTPUT "${work}/${B_IDENTIFIER}.desktop" INPUT "${work}/desktop.in")
    install(FILES "${work}/${B_IDENTIFIER}.desktop" DESTINATION share/applications)
    # hicolor size folder for each icon the packaging names.
    foreach(pair "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 file)
      list(GET pair 1 size)
      if(EXISTS "${B_ICONS}/${file}")
        install(CODE "
          set(dir \"\$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/${size}/apps\")
          file(MAKE_DIRECTORY \"\${dir}\")
          file(REMOVE \"\${dir}/${B_IDENTIFIER}.png\")
          file(CREATE_LINK \"${installed}/Contents/Resources/${file}\" \"\${dir}/${B_IDENTIFIER}.png\" SYMBOLIC)
          message(STATUS \"Linking: \${dir}/${B_IDENTIFIER}.png\")")
      endif()
    endforeach()
  endif()
endfunction()
