// The symbol bitmap: handed out fresh on each request, deleted when returned.
#include <windows.h>

#include "Ferolinde.h"
#include "ModuleState.h"
#include "symbol/Geometry.h"

namespace {

// Always from this module, at the resource's own size, default colour
// handling (a device-dependent bitmap). Null when it cannot be loaded.
HBITMAP loadSymbolBitmap()
{
    return static_cast<HBITMAP>(LoadImageW(ModuleInstance, L"Image0", IMAGE_BITMAP, 0, 0, 0));
}

}  // namespace

void ImagCompo(int32_t, HBITMAP* bitmap, uint16_t)
{
    *bitmap = loadSymbolBitmap();
}

void DonneCompo(HBITMAP* bitmap, TCompo* component, TBoolean writeGeometry)
{
    *bitmap = loadSymbolBitmap();
    if (writeGeometry != 0)
        writeSymbolGeometry(*component);
}

void SupImage(HBITMAP* bitmap)
{
    ModuleLockGuard lock;
    DeleteObject(*bitmap);
    *bitmap = nullptr;
}
