#pragma once

// The C library reads and writes numbers with the decimal point and digit grouping of the
// process's locale, which a host or its toolkit may have set to any language's: under a Pashto
// locale its decimal point is two bytes long, and the JSON library, which hands numbers to strtod
// with the locale's decimal point put in, reads 0.25 as 0. Code that reads numbers through the C
// library does so inside a ClassicLocaleScope.

#include <locale.h>

namespace nam
{
/** While alive, the calling thread alone uses the "C" locale; it uses the locale it had before
    afterwards. The process's locale is never changed, so other threads are not affected. */
class ClassicLocaleScope
{
public:
    ClassicLocaleScope();
    ~ClassicLocaleScope();

    ClassicLocaleScope (const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator= (const ClassicLocaleScope&) = delete;

private:
    locale_t previous;
};
} // namespace nam
