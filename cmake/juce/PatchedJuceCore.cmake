# JUCE 7.0.5's juce_core (juce_core.cpp), mended in text/juce_String.cpp where it writes a double
# as text: the std::ostream that formats the number takes the process's global C++ locale when it
# is made, though the code means to write in the classic one. A host that sets a decimal-comma
# global locale (GUI toolkits' C++ bindings do so by default) then gets "92,5" from
# juce::String (92.5), and every state, preset and message written through JUCE's number-to-text
# conversion with it; JUCE reads such text back as 92. The mended conversion writes in the classic
# locale whatever the global one is.
#
# Debian's files are copied into the build tree at configure time and changed by exact text
# replacements (JucePatch.cmake). The copy of juce_core.cpp includes the module's other files from
# the module folder and the mended juce_String.cpp from beside it; it is compiled in place of the
# original.

set(_bt_patch_name "juce_core")
_bt_unit_of(juce_core juce_core.cpp _bt_core_unit)
get_filename_component(_bt_core_dir "${_bt_core_unit}" DIRECTORY)
set(_bt_core_patched_dir "${CMAKE_BINARY_DIR}/juce_patched/juce_core")

#---------------------------------------------------------------------------------------------------
# juce_String.cpp: doubles written in the classic locale.
_bt_read_original("${_bt_core_dir}/text/juce_String.cpp")
_bt_replace("double to text" [=[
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
_bt_write_patched("${_bt_core_patched_dir}/juce_String.cpp")

#---------------------------------------------------------------------------------------------------
# juce_core.cpp: every file of the module from the module folder, juce_String.cpp from here.
_bt_compile_module_with_mended_file(juce_core 109 text/juce_String.cpp "${_bt_core_patched_dir}")
