#include "symbol/Geometry.h"

#include <cstring>

#include "Failure.h"
#include "Ferolinde.h"
#include "ModuleState.h"

namespace {

// The two lead stubs of the bitmap sit in columns 7 and 8; the points are at
// the middle of the top and the bottom edge.
constexpr int16_t TopPointX = 8, TopPointY = 0;
constexpr int16_t BottomPointX = 8, BottomPointY = 15;

// All ten code units: a longer name left by the host must not show through.
const wchar_t ComponentName[10] = L"Ins";
static_assert(sizeof ComponentName == sizeof TCompo::name, "name fills the whole field");

}  // namespace

void writeSymbolGeometry(TCompo& component)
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

void writeComponentName(TCompo& component)
{
    std::memcpy(component.name, ComponentName, sizeof component.name);
}

void PointCompo(TCompo* component)
{
    writeSymbolGeometry(*component);
}

void InitFlag(TCompo* record)
{
    record->flagWord = 1;
}

namespace {

Failure makeComponent(uint16_t index, TCompo* const* components, uint16_t language)
{
    ModuleLockGuard lock;
    storeLanguage(language);

    TCompo* const first = *components;
    if (first == nullptr || index >= hostArrayCount(first))
        return rangeCheckError(FEROLINDE_CHECK_SITE());

    writeSymbolGeometry(first[index]);
    writeComponentName(first[index]);
    return NoFailure;
}

}  // namespace

TBoolean MakeCompo(int64_t, uint16_t index, TCompo* const* components, int64_t, int64_t, int64_t,
                   uint16_t language)
{
    raiseIfFailed(makeComponent(index, components, language));
    return 1;
}
