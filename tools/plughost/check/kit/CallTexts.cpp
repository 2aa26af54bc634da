#include "CallTexts.h"

#include <initializer_list>

namespace {

std::string call(const char* name, std::initializer_list<std::string> arguments)
{
    std::string text = std::string(name) + "(";
    const char* separator = "";
    for (const std::string& argument : arguments) {
        text += separator + argument;
        separator = ", ";
    }
    return text + ")";
}

std::string named(const char* name, const Shown& value)
{
    return std::string(name) + " " + value.text;
}

}  // namespace

std::string pElectroCall(const PElectroArgs& a)
{
    return call("PElectro", {a.hostWindow.text, a.unused2.text, named("language", a.language), a.unused4.text});
}

std::string getTypOpCall()
{
    return call("GetTypOp", {});
}

std::string memDonDllCall()
{
    return call("MemDonDll", {});
}

std::string rInCompoCall(const FourUnusedArgs& a)
{
    return call("RInCompo", {a.unused1.text, a.unused2.text, a.unused3.text, a.unused4.text});
}

std::string calCompoCall(const FourUnusedArgs& a)
{
    return call("CalCompo", {a.unused1.text, a.unused2.text, a.unused3.text, a.unused4.text});
}

std::string changeCompoCall(const ChangeCompoArgs& a)
{
    return call("ChangeCompo", {a.unused1.text, a.unused2.text, a.unused3.text, a.unused4.text, a.unused5.text,
                                a.unused6.text, named("language", a.language)});
}

std::string ctlValCompoCall(const CtlValCompoArgs& a)
{
    return call("CtlValCompo", {a.unused1.text, a.unused2.text, a.unused3.text, named("language", a.language)});
}

std::string getCompoCall(const GetCompoArgs& a)
{
    return call("GetCompo",
                {named("buffer of", a.buffer), named("size", a.size), named("language", a.language), a.unused4.text});
}

std::string identityCall(const IdentityArgs& a)
{
    return call("Identity", {a.buffers.text, a.maxima.text});
}

std::string identityCallOfEach(const std::array<std::string, 5>& each)
{
    return call("Identity", {each[0], each[1], each[2], each[3], each[4]});
}

std::string printCompoCall(const PrintCompoArgs& a)
{
    return call("PrintCompo", {a.unused1.text, named("buffer of", a.buffer), named("size", a.size),
                               named("line", a.line), named("language", a.language), a.unused6.text, a.outputs.text});
}

std::string pointCompoCall(const Shown& record)
{
    return call("PointCompo", {record.text});
}

std::string initFlagCall(const Shown& record)
{
    return call("InitFlag", {record.text});
}

std::string makeCompoCall(const MakeCompoArgs& a)
{
    return call("MakeCompo", {a.unused1.text, named("index", a.index), a.components.text, a.unused4.text,
                              a.unused5.text, a.unused6.text, named("language", a.language)});
}

std::string initParCompoCall(const InitParCompoArgs& a)
{
    return call("InitParCompo",
                {a.unused1.text, named("index", a.index), named("parameter index", a.parameterIndex), a.arrays.text,
                 a.unused6.text, named("counter", a.counter), a.unused8.text, a.unused9.text, a.values.text});
}

std::string imagCompoCall(const ImagCompoArgs& a)
{
    return call("ImagCompo", {a.unused1.text, a.bitmap.text, a.unused3.text});
}

std::string donneCompoCall(const DonneCompoArgs& a)
{
    return call("DonneCompo", {a.bitmap.text, a.record.text, a.writeGeometry.text});
}

std::string supImageCall(const Shown& bitmap)
{
    return call("SupImage", {bitmap.text});
}
