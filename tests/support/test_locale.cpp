/*
 * Supplies the locale cases that tests run under, and sets one of them for the lifetime of a
 * ScopedLocale. makeLocaleAvailable first tries to load the locale. When that fails, it points
 * LOCPATH at locales the build made and tries again. ScopedLocale relies on it, records the
 * previous C and C++ locales, and then sets either the C++ global locale or only the C library's.
 * Its destructor restores both, but only after a successful set. LeakSanitizer is paused around
 * the glibc calls whose allocations are never freed.
 */
#include "support/test_locale.h"

#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
// Only AddressSanitizer builds get the LeakSanitizer interface used below.
#define BRAKTARN_TEST_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRAKTARN_TEST_LEAK_CHECKS 1
#endif
#endif
#ifdef BRAKTARN_TEST_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport
{
namespace
{
/** While alive, allocations are not reported as leaks: glibc's setlocale and newlocale copy the
    folders of LOCPATH into a list they never free. */
#ifdef BRAKTARN_TEST_LEAK_CHECKS
class UnreportedLeaks
{
public:
    UnreportedLeaks() { __lsan_disable(); }
    ~UnreportedLeaks() { __lsan_enable(); }
};
#else
// Without the sanitizer the guard is an empty type, so the code that uses it compiles unchanged.
class UnreportedLeaks
{
};
#endif

bool canLoad (const std::string& name)
{
    const UnreportedLeaks unreported;
    // newlocale only probes: it loads the locale without changing the process's own, and the
    // result is freed straight away.
    const locale_t loaded = ::newlocale (LC_ALL_MASK, name.c_str(), static_cast<locale_t> (nullptr));
    if (loaded == static_cast<locale_t> (nullptr))
        return false;
    ::freelocale (loaded);
    return true;
}
} // namespace

const std::vector<LocaleCase>& localeCases()
{
    static const std::vector<LocaleCase> cases {
        { "de_DE.UTF-8", LocaleSetting::cppGlobal },
        { "de_DE.UTF-8", LocaleSetting::cLibrary },
        { "tr_TR.UTF-8", LocaleSetting::cppGlobal },
        { "tr_TR.UTF-8", LocaleSetting::cLibrary },
        { "ps_AF.UTF-8", LocaleSetting::cppGlobal },
        { "ps_AF.UTF-8", LocaleSetting::cLibrary },
    };
    return cases;
}

const std::vector<LocaleCase>& turkishLocaleCases()
{
    static const std::vector<LocaleCase> cases {
        { "tr_TR.UTF-8", LocaleSetting::cppGlobal },
        { "tr_TR.UTF-8", LocaleSetting::cLibrary },
    };
    return cases;
}

std::string localeCaseName (const ::testing::TestParamInfo<LocaleCase>& info)
{
    const auto& c = info.param;
    // For example, "tr_TR.UTF-8" set as cppGlobal becomes "tr_TR_global". The dot and encoding are
    // dropped because gtest parameter names may hold only letters, digits and underscores.
    return c.name.substr (0, c.name.find ('.')) + (c.setting == LocaleSetting::cppGlobal ? "_global" : "_setlocale");
}

std::string makeLocaleAvailable (const std::string& name)
{
    // An empty result means the locale can be used; any other text is the reason a test should
    // skip.
    if (canLoad (name))
        return {};

    // Made by the build: the C library finds it through LOCPATH (set once, before the first such
    // locale is loaded; the system's own folder stays on the path after the build's).
    const std::filesystem::path made (BRAKTARN_TEST_LOCALES);
    std::error_code ec;
    if (std::filesystem::exists (made / name / "LC_CTYPE", ec))
    {
        const auto path = made.string() + ":/usr/lib/locale";
        const char* current = std::getenv ("LOCPATH");
        if (current == nullptr || path != current)
            ::setenv ("LOCPATH", path.c_str(), 1);
        if (canLoad (name))
            return {};
    }
    return name + " is not installed and could not be made in the build tree (tools/make_locales.sh needs "
                  "Debian's \"locales\" package; tools/install_deps.sh installs it)";
}

ScopedLocale::ScopedLocale (const LocaleCase& c)
{
    why = makeLocaleAvailable (c.name);
    if (! why.empty())
        return;

    // A null name only queries the current locale. The name is copied into a string because the
    // next setlocale call may overwrite the buffer it points to.
    previousC = std::setlocale (LC_ALL, nullptr);
    const UnreportedLeaks unreported;
    if (c.setting == LocaleSetting::cppGlobal)
    {
        try
        {
            // locale::global returns the previous global locale, which is kept for the destructor.
            // An unknown name throws runtime_error from the std::locale constructor.
            previousGlobal = std::locale::global (std::locale (c.name));
        }
        catch (const std::runtime_error& e)
        {
            why = c.name + " could not be made the C++ global locale: " + e.what();
            return;
        }
    }
    else if (std::setlocale (LC_ALL, c.name.c_str()) == nullptr)
    {
        why = c.name + " could not be set with setlocale";
        return;
    }
    // This is set only after success, so a skipped case leaves the destructor with nothing to
    // undo.
    isSet = true;
}

ScopedLocale::~ScopedLocale()
{
    if (! isSet)
        return;
    const UnreportedLeaks unreported;
    std::locale::global (previousGlobal); // sets the C library's locale too when it has a name
    // This runs after the global restore so that the C library ends up on its exact earlier name.
    // That matters in the setlocale case, where the C++ global locale was never changed.
    std::setlocale (LC_ALL, previousC.c_str());
}
} // namespace testsupport
