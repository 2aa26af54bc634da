/*
 * Rebinds the plug-in's exports to signatures with full 64-bit argument slots: the constructor
 * hands each pointer of a TFerolindeExports to wide(), which casts it to the type of the member it
 * initialises, so later calls through the object enter the plug-in directly.
 */
#include "WideExports.h"

namespace {

// Only the pointer's type changes, so no wrapper runs per call. Function is named explicitly as
// the decltype of the member, so a signature changed in the header is followed here without an
// edit.
template <typename Function>
Function wide(void* exported)
{
    return reinterpret_cast<Function>(exported);
}

}  // namespace

// The pointers are copied once: after the module is loaded again, a new object is needed.
WideExports::WideExports(const TFerolindeExports& exports)
    : PElectro(wide<decltype(PElectro)>(reinterpret_cast<void*>(exports.PElectro))),
      GetTypOp(wide<decltype(GetTypOp)>(reinterpret_cast<void*>(exports.GetTypOp))),
      RInCompo(wide<decltype(RInCompo)>(reinterpret_cast<void*>(exports.RInCompo))),
      MemDonDll(wide<decltype(MemDonDll)>(reinterpret_cast<void*>(exports.MemDonDll))),
      CalCompo(wide<decltype(CalCompo)>(reinterpret_cast<void*>(exports.CalCompo))),
      ChangeCompo(wide<decltype(ChangeCompo)>(reinterpret_cast<void*>(exports.ChangeCompo))),
      CtlValCompo(wide<decltype(CtlValCompo)>(reinterpret_cast<void*>(exports.CtlValCompo))),
      GetCompo(wide<decltype(GetCompo)>(reinterpret_cast<void*>(exports.GetCompo))),
      Identity(wide<decltype(Identity)>(reinterpret_cast<void*>(exports.Identity))),
      PrintCompo(wide<decltype(PrintCompo)>(reinterpret_cast<void*>(exports.PrintCompo))),
      PointCompo(wide<decltype(PointCompo)>(reinterpret_cast<void*>(exports.PointCompo))),
      InitFlag(wide<decltype(InitFlag)>(reinterpret_cast<void*>(exports.InitFlag))),
      MakeCompo(wide<decltype(MakeCompo)>(reinterpret_cast<void*>(exports.MakeCompo))),
      InitParCompo(wide<decltype(InitParCompo)>(reinterpret_cast<void*>(exports.InitParCompo))),
      ImagCompo(wide<decltype(ImagCompo)>(reinterpret_cast<void*>(exports.ImagCompo))),
      DonneCompo(wide<decltype(DonneCompo)>(reinterpret_cast<void*>(exports.DonneCompo))),
      SupImage(wide<decltype(SupImage)>(reinterpret_cast<void*>(exports.SupImage)))
{
}
