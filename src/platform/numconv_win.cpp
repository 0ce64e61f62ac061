#include "platform/numconv.h"

#include <cerrno>
#include <cstdlib>

// The C runtime's locale stays "C" on Windows: neither the program nor Qt sets another there.
long double cLocaleStrtold(const char *text, int *error)
{
    errno = 0;
    const long double value = std::strtold(text, nullptr);
    *error = errno;
    return value;
}
