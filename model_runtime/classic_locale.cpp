#include "model_runtime/classic_locale.h"

namespace nam
{
namespace
{
locale_t classicLocale()
{
    // Made once and kept for the life of the process: threads may be using it at exit.
    static const locale_t locale = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    return locale;
}
} // namespace

ClassicLocaleScope::ClassicLocaleScope()
    : previous (classicLocale() != static_cast<locale_t> (nullptr) ? uselocale (classicLocale()) : static_cast<locale_t> (nullptr))
{
}

ClassicLocaleScope::~ClassicLocaleScope()
{
    if (previous != static_cast<locale_t> (nullptr))
        uselocale (previous);
}
} // namespace nam
