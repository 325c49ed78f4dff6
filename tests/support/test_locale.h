#pragma once

// The process's locales set for a test, the way a host or its toolkit sets them: the C++ global
// locale (std::locale::global, which GUI toolkits' C++ bindings call by default and which sets
// the C library's locale too) or the C library's alone (setlocale). Tests that must read and
// write the same under any locale as under "C" run over localeCases().
//
// The locales come from the system, or else from the build tree, where the build makes them when
// it can (tools/make_locales.sh; they are then found through LOCPATH). Where neither has one, a
// test skips with the reason ScopedLocale gives.

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport
{
/** Which of the process's locales a test sets. */
enum class LocaleSetting
{
    cppGlobal, ///< std::locale::global (the C library's locale follows)
    cLibrary   ///< setlocale (LC_ALL, ...) alone
};

struct LocaleCase
{
    std::string name; ///< e.g. "de_DE.UTF-8"
    LocaleSetting setting;
};

/** German (decimal comma, "." between thousands), Turkish (a decimal comma; "I" and "i" are not
    each other's capitals) and Pashto (a decimal point of two bytes), each set both ways. */
const std::vector<LocaleCase>& localeCases();

/** Turkish only, set both ways: where letter case, not numbers, is in question. */
const std::vector<LocaleCase>& turkishLocaleCases();

/** A test-name suffix for a case ("de_DE_global", "de_DE_setlocale"). */
std::string localeCaseName (const ::testing::TestParamInfo<LocaleCase>& info);

inline void PrintTo (const LocaleCase& c, std::ostream* os)
{
    *os << c.name << (c.setting == LocaleSetting::cppGlobal ? " as the C++ global locale" : " set with setlocale");
}

/** Sets a case's locale for its lifetime; the C++ global and the C library's locales are as
    before afterwards. */
class ScopedLocale
{
public:
    explicit ScopedLocale (const LocaleCase& c);
    ~ScopedLocale();

    ScopedLocale (const ScopedLocale&) = delete;
    ScopedLocale& operator= (const ScopedLocale&) = delete;

    /** Empty when the locale is set, else why it could not be (the test should skip). */
    const std::string& problem() const noexcept { return why; }

private:
    std::locale previousGlobal;
    std::string previousC;
    bool isSet = false;
    std::string why;
};

/** Makes the named locale loadable by this process (and by the processes it starts, which
    inherit LOCPATH). Empty when the system or the build tree has it, else why it cannot be. */
std::string makeLocaleAvailable (const std::string& name);
} // namespace testsupport
