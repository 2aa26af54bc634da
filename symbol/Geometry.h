// The component symbol's geometry and the records written from it.
#pragma once

#include "symbol/HostRecords.h"

constexpr uint16_t SymbolWidth = 16;
constexpr uint16_t SymbolHeight = 16;

// Writes the symbol size and the two connection points into a component.
void writeSymbolGeometry(TCompo& component);

// Writes the component's name field: "Ins" and zero code units to the end.
void writeComponentName(TCompo& component);
