/*
 * Parses text with strtold under the "C" numeric locale, set for the calling thread alone and put
 * back afterwards.
 */
#include "platform/numconv.h"

#include <cerrno>
#include <cstdlib>
#include <locale.h>

long double cLocaleStrtold(const char *text, int *error)
{
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const locale_t previous = uselocale(cLocale);
    errno = 0;
    const long double value = std::strtold(text, nullptr);
    *error = errno;
    uselocale(previous);
    return value;
}
