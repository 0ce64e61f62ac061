#pragma once

#include "protocol/reading.h"

// A part that wants each reading once it has been taken (and recorded, where it is): a display,
// a graph, a series, a publisher. Adding one is a class of this kind and one line where the
// readings are handed on.
class ReadingSink
{
public:
    virtual ~ReadingSink() = default;
    virtual void take(const Reading &reading) = 0;
};
