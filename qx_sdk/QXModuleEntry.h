// Defines the plug-in library's entry for one module class. Use it once per plug-in:
//
//     QX_MODULE_ENTRY(MyModule)
//
// The function is named QXModuleEntry, since C++ reserves the name `main` for the program's
// entry; the plug-in build (cmake/QxPlugin.cmake) exports it under the name `main`.
#pragma once

#include "QXModule_base.h"

#include <new>

#define QX_MODULE_ENTRY(ModuleClass)                                                               \
    extern "C" ModuleDescriptor* QX_CALL QXModuleEntry(HostCallback hostCallback) {                \
        ModuleClass* module = new (std::nothrow) ModuleClass(hostCallback);                        \
        return module ? module->Descriptor() : nullptr;                                            \
    }
