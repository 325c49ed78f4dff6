# `cmake --install build` installs both VST3 bundles and braktarn_render.
#
# Left at its default, the prefix is the user's own ~/.local: the bundles go to ~/.vst3 (the
# folder DAWs scan for one user on Linux) and the renderer to ~/.local/bin. "~" is the HOME of
# whoever installs, read when installing, so a test can install under a temporary HOME.
# Any other prefix P (--prefix P, or CMAKE_INSTALL_PREFIX when configuring) gives P/lib/vst3
# (scanned for all users when P is /usr or /usr/local) and P/bin. DESTDIR goes in front of
# either, as for every CMake install.

# Decided once per build folder. A folder configured before these rules existed (its cache is
# already on disk) holds CMake's own default /usr/local, which nobody had a reason to choose.
if(NOT DEFINED CACHE{BRAKTARN_PREFIX_DECIDED})
  if(DEFINED ENV{HOME} AND (CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
     OR (EXISTS "${CMAKE_BINARY_DIR}/CMakeCache.txt" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")))
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install path prefix" FORCE)
    set(BRAKTARN_USER_PREFIX "$ENV{HOME}/.local" CACHE INTERNAL "The per-user prefix given by default")
  endif()
  set(BRAKTARN_PREFIX_DECIDED ON CACHE INTERNAL "The install prefix has been chosen for this build folder")
endif()

# The targets are made later (the plug-ins and tools/render); the paths below are generator
# expressions, resolved once every target exists.
if(NOT BRAKTARN_PLUGINS)
  return()
endif()

set(braktarn_amp_bundle
  "$<TARGET_GENEX_EVAL:BrakTarn_VST3,$<TARGET_PROPERTY:BrakTarn_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(braktarn_guitar_bundle
  "$<TARGET_GENEX_EVAL:BrakTarnGuitar_VST3,$<TARGET_PROPERTY:BrakTarnGuitar_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")

# The paths are filled in now (bracket arguments keep spaces and quotes intact); the folders are
# chosen when installing, once the prefix and HOME of the install are known.
install(CODE "
set(braktarn_user_prefix [[${BRAKTARN_USER_PREFIX}]])
set(braktarn_bundles [[${braktarn_amp_bundle}]] [[${braktarn_guitar_bundle}]])
set(braktarn_renderer [[$<TARGET_FILE:braktarn_render>]])
")
install(CODE [[
if(braktarn_user_prefix AND CMAKE_INSTALL_PREFIX STREQUAL braktarn_user_prefix AND DEFINED ENV{HOME})
  set(braktarn_vst3_dir "$ENV{HOME}/.vst3")
  set(braktarn_bin_dir "$ENV{HOME}/.local/bin")
else()
  set(braktarn_vst3_dir "${CMAKE_INSTALL_PREFIX}/lib/vst3")
  set(braktarn_bin_dir "${CMAKE_INSTALL_PREFIX}/bin")
endif()
file(INSTALL DESTINATION "${braktarn_vst3_dir}" TYPE DIRECTORY USE_SOURCE_PERMISSIONS FILES ${braktarn_bundles})
file(INSTALL DESTINATION "${braktarn_bin_dir}" TYPE EXECUTABLE FILES "${braktarn_renderer}")
]])
