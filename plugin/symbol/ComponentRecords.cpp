// The component records: the symbol geometry of one record, the flag word,
// and MakeCompo, which initialises an element of the host's component array.
#include "symbol/Geometry.h"

#include "Failure.h"
#include "Ferolinde.h"
#include "ModuleState.h"
#include "symbol/HostArray.h"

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
    if (!hostArrayHasIndex(first, index))
        return RangeCheckError;

    writeSymbolGeometry(first[index]);
    writeComponentName(first[index]);
    return NoFailure;
}

}  // namespace

TBoolean MakeCompo(int64_t, uint16_t index, TCompo* const* components, int64_t, int64_t, int64_t, uint16_t language)
{
    raiseIfFailed(makeComponent(index, components, language));
    return 1;
}
