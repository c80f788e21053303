#pragma once
// Where the network's objects show their live fields in the variables window. The application
// installs the registrar when the window's service is on; without one nothing registers.
#include <cstdint>
#include <functional>
#include <string>

struct ZumiNetDebugVars {
    enum class Type { kInt32, kUInt32 };
    std::function<void(const void* object, const std::string& typeName, const std::string& name)> registerObject;
    std::function<void(const void* object, void* address, const std::string& name, Type type)> addVariable;
    std::function<void(const void* object)> unregisterObject;

    static ZumiNetDebugVars Get();
    static void Set(ZumiNetDebugVars vars);
};
