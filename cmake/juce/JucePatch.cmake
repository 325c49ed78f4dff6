# What the mended copies of JUCE files share: a JUCE file is read into _bt_text, changed by exact
# text replacements (each must match exactly once, or the configure stops: a different JUCE needs the
# file looked at again) and written into the build tree, where it is compiled in place of the original.
# The caller names its patch in _bt_patch_name (for the messages).

# The source of `target` (a JUCE module's interface library) named `unit`, into `out`; stops the
# configure unless there is exactly one.
function(_bt_unit_of target unit out)
  get_target_property(sources ${target} INTERFACE_SOURCES)
  string(REPLACE "." "\\." pattern "${unit}")
  list(FILTER sources INCLUDE REGEX "/${pattern}$")
  list(LENGTH sources count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${_bt_patch_name} patch: ${unit} not found among the sources of ${target}")
  endif()
  set(${out} "${sources}" PARENT_SCOPE)
endfunction()

# Makes `target` compile `patched` in place of its source named `unit`.
function(_bt_compile_instead target unit patched)
  get_target_property(sources ${target} INTERFACE_SOURCES)
  string(REPLACE "." "\\." pattern "${unit}")
  list(TRANSFORM sources REPLACE ".*/${pattern}$" "${patched}")
  set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()

# Reads `original` into _bt_text (with Unix line ends) and re-runs the configure when it changes.
function(_bt_read_original original)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
  file(READ "${original}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  set(_bt_original "${original}" PARENT_SCOPE)
  set(_bt_text "${text}" PARENT_SCOPE)
endfunction()

# Replaces `old` by `new` in _bt_text; stops the configure unless `old` occurs exactly once.
function(_bt_replace what old new)
  string(FIND "${_bt_text}" "${old}" first)
  string(FIND "${_bt_text}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${_bt_patch_name} patch (${what}): the expected text of JUCE 7.0.5 was not found "
                        "exactly once in ${_bt_original}")
  endif()
  string(REPLACE "${old}" "${new}" result "${_bt_text}")
  set(_bt_text "${result}" PARENT_SCOPE)
endfunction()

# The copy lives outside the module folder: turns the `expected` includes of files in `folder` (as
# the original names it, such as "../utility") into includes rooted at `rooted` (such as
# "juce_audio_plugin_client/utility"). Stops the configure when their number differs.
function(_bt_root_includes folder rooted expected)
  string(REPLACE "." "\\." pattern "${folder}")
  set(include "#include \"${pattern}/([A-Za-z0-9_]+\\.(h|cpp))\"")
  string(REGEX MATCHALL "${include}" found "${_bt_text}")
  list(LENGTH found count)
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "${_bt_patch_name} patch (includes): expected ${expected} includes of ${folder}, found ${count}")
  endif()
  string(REGEX REPLACE "${include}" "#include <${rooted}/\\1>" result "${_bt_text}")
  set(_bt_text "${result}" PARENT_SCOPE)
endfunction()

# Writes _bt_text to `patched`, only when it changes, so that a configure does not rebuild what
# compiles it.
function(_bt_write_patched patched)
  file(WRITE "${patched}.new" "${_bt_text}")
  configure_file("${patched}.new" "${patched}" COPYONLY)
  file(REMOVE "${patched}.new")
endfunction()

# Compiles `module` from a copy of its unit (<module>.cpp) in `patched_dir` that includes every file
# of the module from the module folder but `file` (its path in the module, such as
# "text/juce_String.cpp"), which it takes from the mended copy already written beside it. Stops
# the configure unless the unit has `expected` includes.
function(_bt_compile_module_with_mended_file module expected file patched_dir)
  _bt_unit_of(${module} ${module}.cpp unit)
  _bt_read_original("${unit}")
  string(REGEX MATCHALL "\n *#include \"[^\"]+\"" found "${_bt_text}")
  list(LENGTH found count)
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "${_bt_patch_name} patch (includes): expected ${expected} module includes in ${unit}, found ${count}")
  endif()
  string(REGEX REPLACE "(\n *)#include \"([^\"]+)\"" "\\1#include <${module}/\\2>" _bt_text "${_bt_text}")
  get_filename_component(name "${file}" NAME)
  _bt_replace("${name} include" "#include <${module}/${file}>" "#include \"${name}\" // [BrakTarn] the mended copy")
  _bt_write_patched("${patched_dir}/${module}.cpp")
  _bt_compile_instead(${module} ${module}.cpp "${patched_dir}/${module}.cpp")
endfunction()
