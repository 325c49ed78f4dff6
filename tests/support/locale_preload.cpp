// Loaded into a command-line tool under test with LD_PRELOAD: sets the process's locale before
// the tool's own code runs, as a plug-in or a toolkit loaded into it may set it. The variable
// BRAKTARN_PRELOAD_LOCALE names the locale; with BRAKTARN_PRELOAD_LOCALE_GLOBAL=1 it becomes the
// C++ global locale (and with it the C library's), otherwise only the C library's (setlocale).
// A locale that cannot be set is left unset; the test compares the output with the tool's under
// "C", so it cannot pass by that.

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>

namespace
{
__attribute__ ((constructor)) void setLocaleBeforeTheTool()
{
    const char* name = std::getenv ("BRAKTARN_PRELOAD_LOCALE");
    if (name == nullptr || *name == '\0')
        return;
    const char* global = std::getenv ("BRAKTARN_PRELOAD_LOCALE_GLOBAL");
    if (global != nullptr && std::strcmp (global, "1") == 0)
    {
        try
        {
            std::locale::global (std::locale (name));
        }
        catch (const std::runtime_error&)
        {
        }
    }
    else
        std::setlocale (LC_ALL, name);
}
} // namespace
