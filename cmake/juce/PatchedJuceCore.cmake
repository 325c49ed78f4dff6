# JUCE 7.0.5's juce_core (juce_core.cpp), mended in text/juce_String.cpp where it writes a double
# as text: the std::ostream that formats the number takes the process's global C++ locale when it
# is made, though the code means to write in the classic one. A host that sets a decimal-comma
# global locale (GUI toolkits' C++ bindings do so by default) then gets "92,5" from
# juce::String (92.5), and every state, preset and message written through JUCE's number-to-text
# conversion with it; JUCE reads such text back as 92. The mended conversion writes in the classic
# locale whatever the global one is.
#
# Debian's files are copied into the build tree at configure time and changed by exact text
# replacements (each must match exactly once, or the configure stops: a different JUCE needs them
# looked at again). The copy of juce_core.cpp includes the module's other files from the module
# folder and the mended juce_String.cpp from beside it; it is compiled in place of the original.

include(${CMAKE_CURRENT_LIST_DIR}/JucePatching.cmake)

set(_bt_core_regex ".*/juce_core/juce_core\\.cpp$")
braktarn_juce_source(juce_core "${_bt_core_regex}" _bt_core_original)
get_filename_component(_bt_core_dir "${_bt_core_original}" DIRECTORY)
set(_bt_string_original "${_bt_core_dir}/text/juce_String.cpp")
set(_bt_core_patched "${CMAKE_BINARY_DIR}/juce_patched/juce_core.cpp")
set(_bt_string_patched "${CMAKE_BINARY_DIR}/juce_patched/juce_String.cpp")

#---------------------------------------------------------------------------------------------------
# juce_core.cpp: every file of the module comes from the module folder, juce_String.cpp from here.
braktarn_read_juce_file("${_bt_core_original}" _bt_core_text)
string(REGEX MATCHALL "\n *#include \"[^\"]+\"" _bt_includes "${_bt_core_text}")
list(LENGTH _bt_includes _bt_count)
if(NOT _bt_count EQUAL 109)
  message(FATAL_ERROR "juce_core patch (includes): expected 109 module includes in ${_bt_core_original}, found ${_bt_count}")
endif()
string(REGEX REPLACE "(\n *)#include \"([^\"]+)\"" "\\1#include <juce_core/\\2>" _bt_core_text "${_bt_core_text}")
braktarn_replace_once(_bt_core_text "${_bt_core_original}" "string source"
  [=[#include <juce_core/text/juce_String.cpp>]=] [=[#include "juce_String.cpp"]=])
braktarn_write_if_changed("${_bt_core_patched}" "${_bt_core_text}")

#---------------------------------------------------------------------------------------------------
# juce_String.cpp: doubles written in the classic locale.
braktarn_read_juce_file("${_bt_string_original}" _bt_string_text)
braktarn_replace_once(_bt_string_text "${_bt_string_original}" "double to text" [=[
            {
                std::ostream o (this);
]=] [=[
            {
                std::ostream o (this);

                // [BrakTarn] The stream formats the number, and a new stream takes the global C++
                // locale (the imbue in the constructor reaches only the buffer's hook, which
                // keeps nothing). Without this, 0.5 is written "0,5" under a German global locale.
                o.imbue (std::locale::classic());
]=])
braktarn_write_if_changed("${_bt_string_patched}" "${_bt_string_text}")

braktarn_compile_instead(juce_core "${_bt_core_regex}" "${_bt_core_patched}")
