// Reading a host dynamic array: the plug-in's side of THostArrayHeader.
#pragma once

#include <stdint.h>

#include "symbol/HostRecords.h"

// The header in front of a host array's element 0 (which must not be null).
inline THostArrayHeader* hostArrayHeader(const void* firstElement)
{
    return reinterpret_cast<THostArrayHeader*>(const_cast<char*>(static_cast<const char*>(firstElement)) -
                                               sizeof(THostArrayHeader));
}

// Element count of a host array given as the host's array variable: null is empty.
template <typename Element> int64_t hostArrayCount(Element* firstElement)
{
    return firstElement == nullptr ? 0 : hostArrayHeader(firstElement)->count;
}

// The range check of every host array access: false for an empty array or an
// index at or beyond its element count.
template <typename Element> bool hostArrayHasIndex(Element* firstElement, uint16_t index)
{
    return index < hostArrayCount(firstElement);
}
