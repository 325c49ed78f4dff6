# Helpers for the configure-time copies of JUCE files that this folder mends.

# The one interface source of the target whose path matches regex, in out_var; stops the configure
# when there is not exactly one (a different JUCE needs the patch looked at again).
function(braktarn_juce_source target regex out_var)
  get_target_property(sources ${target} INTERFACE_SOURCES)
  list(FILTER sources INCLUDE REGEX "${regex}")
  list(LENGTH sources count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "JUCE patch: no single source matching ${regex} among the sources of ${target}")
  endif()
  set(${out_var} "${sources}" PARENT_SCOPE)
endfunction()

# The file's text with Windows line ends made "\n", in out_var; a change to the file reconfigures.
function(braktarn_read_juce_file path out_var)
  file(READ "${path}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Replaces `old` by `new` in the variable named text_var; stops the configure unless `old` occurs
# exactly once. `source` and `what` name the file and the change in the message.
function(braktarn_replace_once text_var source what old new)
  string(FIND "${${text_var}}" "${old}" first)
  string(FIND "${${text_var}}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "JUCE patch (${what}): the expected text of JUCE 7.0.5 was not found "
                        "exactly once in ${source}")
  endif()
  string(REPLACE "${old}" "${new}" result "${${text_var}}")
  set(${text_var} "${result}" PARENT_SCOPE)
endfunction()

# Writes text to path only when it differs from what is there, so that a configure rebuilds nothing.
function(braktarn_write_if_changed path text)
  file(WRITE "${path}.new" "${text}")
  configure_file("${path}.new" "${path}" COPYONLY)
  file(REMOVE "${path}.new")
endfunction()

# The target compiles `replacement` in place of its interface source whose path matches regex.
function(braktarn_compile_instead target regex replacement)
  get_target_property(sources ${target} INTERFACE_SOURCES)
  list(TRANSFORM sources REPLACE "${regex}" "${replacement}")
  set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()
