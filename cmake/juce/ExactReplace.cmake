# Text replacement for the configure-time copies of JUCE files that this folder mends.

# Replaces `old` by `new` in the variable named text_var; stops the configure unless `old` occurs
# exactly once (a different JUCE needs the mended file looked at again). `source` and `what` name
# the file and the change in the message.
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
