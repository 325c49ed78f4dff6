# JUCE 7.0.5's juce_events (juce_events.cpp), mended in messages/juce_MessageManager.cpp where a
# thread takes the message thread's lock (MessageManagerLock). The message thread grants the lock
# inside the blocking message's owner section: it marks the lock as gained and then signals the
# event the locking thread waits on. The locking thread may see the mark before that signal and go
# on: it returns from the lock, does its work and destroys the lock, an object on its stack, while
# the message thread still signals the event inside it and so writes into whatever that stack holds
# by then. A plug-in's message thread and its host's thread meet like this whenever the host creates
# or destroys an instance on Linux (the VST3 wrapper takes the lock to release its objects, the amp's
# constructor takes it too); rarely, mostly under load, the host then crashes without a word or ends
# in std::terminate on the plug-in's message thread. The mended lock, once gained, waits until the
# message thread has left the owner section; after that the message thread touches only the blocking
# message, which it holds itself.
#
# Debian's files are copied into the build tree at configure time and changed by exact text
# replacements (JucePatch.cmake). The copy of juce_events.cpp includes the module's other files from
# the module folder and the mended juce_MessageManager.cpp from beside it; it is compiled in place of
# the original, for the plug-ins and for the hosts in the tests and tools alike.

set(_bt_patch_name "juce_events")
_bt_unit_of(juce_events juce_events.cpp _bt_events_unit)
get_filename_component(_bt_events_dir "${_bt_events_unit}" DIRECTORY)
set(_bt_events_patched_dir "${CMAKE_BINARY_DIR}/juce_patched/juce_events")

#---------------------------------------------------------------------------------------------------
# juce_MessageManager.cpp: a gained lock returns only once the message thread is done with it.
_bt_read_original("${_bt_events_dir}/messages/juce_MessageManager.cpp")
_bt_replace("lock gained" [=[
        if (lockGained.get() != 0)
        {
            mm->threadWithLock = Thread::getCurrentThreadId();
            return true;
        }
]=] [=[
        if (lockGained.get() != 0)
        {
            mm->threadWithLock = Thread::getCurrentThreadId();

            // [BrakTarn] The message thread marked the lock as gained inside the blocking
            // message's owner section and signals lockedEvent after that, still inside it. Were
            // this returned at once, the caller could destroy this lock, lockedEvent with it,
            // while the message thread still signals it.
            const ScopedLock messageThreadDone (blockingMessage->ownerCriticalSection);
            return true;
        }
]=])
_bt_write_patched("${_bt_events_patched_dir}/juce_MessageManager.cpp")

#---------------------------------------------------------------------------------------------------
# juce_events.cpp: every file of the module from the module folder, juce_MessageManager.cpp from here.
_bt_compile_module_with_mended_file(juce_events 23 messages/juce_MessageManager.cpp "${_bt_events_patched_dir}")
