// The component symbol's geometry and the records written from it.
#pragma once

#include <cstring>

#include "symbol/HostRecords.h"

constexpr uint16_t SymbolWidth = 16;
constexpr uint16_t SymbolHeight = 16;

// The two lead stubs of the bitmap sit in columns 7 and 8; the points are at
// the middle of the top and the bottom edge.
constexpr int16_t TopPointX = 8, TopPointY = 0;
constexpr int16_t BottomPointX = 8, BottomPointY = 15;

// Writes the symbol size and the two connection points into a component.
// Inline: it runs under the module lock in MakeCompo and InitParCompo.
inline void writeSymbolGeometry(TCompo& component)
{
    // Only these nine fields: the bytes between them are the host's.
    component.symbolWidth = SymbolWidth;
    component.symbolHeight = SymbolHeight;
    component.pointCount = 2;
    component.points[0].x = TopPointX;
    component.points[0].y = TopPointY;
    component.points[0].pointByte = 0;
    component.points[1].x = BottomPointX;
    component.points[1].y = BottomPointY;
    component.points[1].pointByte = 0;
}

// Writes the component's name field: "Ins" and zero code units to the end,
// all ten of them, so a longer name left by the host cannot show through.
inline void writeComponentName(TCompo& component)
{
    static const wchar_t ComponentName[10] = L"Ins";
    static_assert(sizeof ComponentName == sizeof TCompo::name, "name fills the whole field");
    std::memcpy(component.name, ComponentName, sizeof component.name);
}

constexpr double InitialFirstValue = 9.0e15;  // bit pattern 0x433FF973CAFA8000

// Writes a parameter record's fixed values, in the order the host expects
// them: the ten Doubles cleared, then the fields and the first two Doubles.
// Inline: it runs under the module lock in InitParCompo.
inline void writeParameterRecord(TParCompo& record, uint16_t componentIndex, uint16_t counterValue)
{
    for (double& value : record.values)
        value = 0.0;
    record.headCode = ParamHeadCode;
    record.word4 = 2;
    record.componentIndex = componentIndex;
    record.dword12 = 0;
    record.counterValue = counterValue;
    record.word18 = 2;
    record.word44 = 0;
    record.word46 = 1;
    record.values[0] = InitialFirstValue;
    record.values[1] = 0.0;
}
