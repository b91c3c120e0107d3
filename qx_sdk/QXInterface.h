// The binary interface between a modular host and a plug-in module.
//
// Everything in this header crosses the boundary between a host and a plug-in library: plain
// records of fixed layout, the request codes in both directions and the signatures of the three
// functions that meet there. On 32-bit x86 (the shipped plug-ins) every record matches the host's
// byte layout exactly; the same header also builds on 64-bit systems for development, where the
// pointer fields are wider and the layout is only self-consistent.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of `main`, both descriptor entries and the host callback.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define QX_CALL __cdecl
#else
#define QX_CALL
#endif

struct ModuleDescriptor;

// The host's function, through which a module sends every `HostOpcode` request.
// - descriptor: the sending module's own descriptor, so the host can tell its instances apart.
// - opcode: a `HostOpcode`; index, value, ptr, opt: as that opcode's row says, otherwise 0.
// Returns the host's answer. The result is pointer-sized so that `HOST_PIN_BUFFER` can return a
// buffer address in 64-bit development builds; on the 32-bit boundary it is a 32-bit integer.
typedef intptr_t(QX_CALL* HostCallback)(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr, float opt);

// The module's request entry: the same parameters as the host callback, a 32-bit answer.
typedef int32_t(QX_CALL* DispatcherProc)(ModuleDescriptor* descriptor, int32_t opcode,
                                         int32_t index, int32_t value, void* ptr, float opt);

// The module's process entry: fills the output buffers from element `bufferOffset` on, for
// `sampleFrames` samples.
typedef void(QX_CALL* ProcessProc)(ModuleDescriptor* descriptor, int32_t bufferOffset,
                                   int32_t sampleFrames);

// The plug-in library's single export, `main`: creates one module instance and returns its
// descriptor, or null when the instance cannot be allocated.
typedef ModuleDescriptor*(QX_CALL* ModuleEntryProc)(HostCallback hostCallback);

// `ModuleDescriptor::magic`: which interface revision the module presents.
enum InterfaceMagic : uint32_t {
    MAGIC_REVISION_1 = 0x73294608u,
    MAGIC_REVISION_2 = 0x20E2E857u,
};

// Answer of `DISPATCH_GET_INTERFACE_VERSION` in revision 2 (revision 1 answers 0).
constexpr int32_t INTERFACE_VERSION_REVISION_2 = 1001;

// The record `main` returns. Written once by the module's constructor and never changed; every
// byte not named here is zero. The host reaches the module only through `dispatcher` and
// `process`, and both entries find their module through `object`.
struct ModuleDescriptor {
    uint32_t magic;            // 0x00: MAGIC_REVISION_1 or MAGIC_REVISION_2
    DispatcherProc dispatcher; // 0x04: request entry
    int32_t reserved_08[6];    // 0x08: zero
    void* object;              // 0x20: the module object that holds this descriptor
    int32_t reserved_24;       // 0x24: zero
    int32_t fixed_one;         // 0x28: always 1
    ProcessProc process;       // 0x2C: process entry
    uint8_t reserved_30[60];   // 0x30: zero
};

// Requests from the module to the host (`HostCallback` opcodes). Arguments not named are 0.
enum HostOpcode : int32_t {
    HOST_PIN_STATUS = 0,     // index: pin, value: new PinStatus, ptr: sample clock as an integer
    HOST_PIN_QUERY = 1,      // index: pin; non-zero answer means true (revision 2)
    HOST_PIN_VALUE = 2,      // index: pin, value: the value word of a DT_HOST_VALUE status event
    HOST_SAMPLE_CLOCK = 3,   // answer: the host's sample clock
    HOST_PIN_OUTPUT = 4,     // index: pin, value: second argument, ptr: first (revision 2)
    HOST_PIN_BUFFER = 7,     // index: pin; answer: address of the pin's float buffer (revision 2)
    HOST_BUFFER_CLOCK = 8,   // index: pin; answer: sample clock of element 0 of its buffer
    HOST_REQUEST_SLEEP = 10, // stop calling the process entry until an input changes
    HOST_PIN_COUNT = 14,     // answer: the number of pins the host has for the module
};

// Requests from the host to the module (dispatcher opcodes).
enum DispatchOpcode : int32_t {
    DISPATCH_OPEN = 0,
    DISPATCH_CLOSE = 1,
    DISPATCH_SAMPLE_RATE = 2,            // opt: samples per second
    DISPATCH_BLOCK_SIZE = 3,             // value: block length in samples
    DISPATCH_REQUEST_4 = 4,              // ptr: declined by the frame
    DISPATCH_REQUEST_5 = 5,              // ptr: declined by the frame
    DISPATCH_GET_PIN_PROPERTIES = 6,     // index: pin, ptr: PinProperties; answer 1 or 0
    DISPATCH_ADD_EVENT = 7,              // ptr: QxEvent, copied by the module
    DISPATCH_RESUME = 8,                 // re-read the sample clock after sleeping
    DISPATCH_GET_MODULE_PROPERTIES = 9,  // ptr: ModuleProperties; answer 1 or 0
    DISPATCH_EVENT_LIST_EMPTY = 10,      // answer 1 when no event is queued
    DISPATCH_GET_INTERFACE_VERSION = 11, // revision 2: 1001; revision 1: unknown code, 0
};

enum EventType : int32_t {
    EVENT_PIN_STATUS = 0,   // int1: new PinStatus, int2: new value, ptr: pin index
    EVENT_DATA = 2,         // int1 and the low 16 bits of int2 go to OnEventData
    EVENT_DELAYED_CALL = 3, // ptr: the module's own DelayedCall record
};

// A time-stamped event. The host hands one in with `DISPATCH_ADD_EVENT` and keeps it; the module
// queues a copy of bytes 0 to 19 and never reads the host's `next`.
struct QxEvent {
    uint32_t time_stamp;  // 0: sample clock at which the event takes effect
    EventType event_type; // 4
    int32_t int1;         // 8: by type, see EventType
    int32_t int2;         // 12: by type, see EventType
    void* ptr;            // 16: pin index as an integer, or a DelayedCall record
    QxEvent* next;        // 20: the module's own list link
};

enum PinStatus : int32_t {
    PIN_STATIC = 0,    // constant value
    PIN_ONE_SHOT = 1,  // changed once, constant again; reads PIN_STATIC after the notification
    PIN_STREAMING = 2, // changes sample by sample, in the pin's buffer
};

enum PinDirection : int32_t {
    DIR_IN = 0,
    DIR_OUT = 1,
};

// The type of the module variable behind a pin, and what a status event writes into it.
enum PinDatatype : int32_t {
    DT_ENUM = 0,       // 16-bit index into the pin's list text
    DT_HOST_VALUE = 1, // the module's own; each new value is forwarded as HOST_PIN_VALUE
    DT_BOOL = 4,       // 8-bit boolean
    DT_FLOAT = 5,      // pointer to the pin's float sample buffer, written by the host
    DT_INT = 6,        // 32-bit integer
};

enum PinFlags : int32_t {
    PF_AUTODUPLICATE = 8, // revision 2: pins past the last described one copy its datatype
};

// Filled by the module for `DISPATCH_GET_MODULE_PROPERTIES`; texts are constants of the library.
struct ModuleProperties {
    const char* name;       // 0
    const char* identifier; // 4: tells this module kind apart from every other
    const char* about_text; // 8: several lines, separated by "\n"
};

// Filled by the module for one pin index (`DISPATCH_GET_PIN_PROPERTIES`, and when it opens).
// Values are in volts where 1.0 in a buffer stands for 10 V.
struct PinProperties {
    void* variable_address;    // 0: the module variable behind the pin (see PinDatatype)
    PinDirection direction;    // 4
    PinDatatype datatype;      // 8
    const char* name;          // 12
    const char* default_text;  // 16: inputs only; a list pin gives the default entry's index
    const char* list_or_range; // 20: "A,B,C" for DT_ENUM; "hi,lo,hi,lo" for a DT_FLOAT input
    int32_t flags;             // 24: PinFlags
    int32_t reserved;          // 28
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(ModuleDescriptor) == 108, "ModuleDescriptor is 108 bytes");
static_assert(offsetof(ModuleDescriptor, magic) == 0x00, "magic at 0x00");
static_assert(offsetof(ModuleDescriptor, dispatcher) == 0x04, "dispatcher at 0x04");
static_assert(offsetof(ModuleDescriptor, reserved_08) == 0x08, "reserved at 0x08");
static_assert(offsetof(ModuleDescriptor, object) == 0x20, "object at 0x20");
static_assert(offsetof(ModuleDescriptor, reserved_24) == 0x24, "reserved at 0x24");
static_assert(offsetof(ModuleDescriptor, fixed_one) == 0x28, "fixed word at 0x28");
static_assert(offsetof(ModuleDescriptor, process) == 0x2C, "process at 0x2C");
static_assert(offsetof(ModuleDescriptor, reserved_30) == 0x30, "reserved at 0x30");

static_assert(sizeof(QxEvent) == 24, "QxEvent is 24 bytes");
static_assert(offsetof(QxEvent, time_stamp) == 0, "time_stamp at 0");
static_assert(offsetof(QxEvent, event_type) == 4, "event_type at 4");
static_assert(offsetof(QxEvent, int1) == 8, "int1 at 8");
static_assert(offsetof(QxEvent, int2) == 12, "int2 at 12");
static_assert(offsetof(QxEvent, ptr) == 16, "ptr at 16");
static_assert(offsetof(QxEvent, next) == 20, "next at 20");

static_assert(sizeof(PinProperties) == 32, "PinProperties is 32 bytes");
static_assert(offsetof(PinProperties, variable_address) == 0, "variable_address at 0");
static_assert(offsetof(PinProperties, direction) == 4, "direction at 4");
static_assert(offsetof(PinProperties, datatype) == 8, "datatype at 8");
static_assert(offsetof(PinProperties, name) == 12, "name at 12");
static_assert(offsetof(PinProperties, default_text) == 16, "default_text at 16");
static_assert(offsetof(PinProperties, list_or_range) == 20, "list_or_range at 20");
static_assert(offsetof(PinProperties, flags) == 24, "flags at 24");
static_assert(offsetof(PinProperties, reserved) == 28, "reserved at 28");

static_assert(sizeof(ModuleProperties) == 12, "ModuleProperties is 12 bytes");
static_assert(offsetof(ModuleProperties, name) == 0, "name at 0");
static_assert(offsetof(ModuleProperties, identifier) == 4, "identifier at 4");
static_assert(offsetof(ModuleProperties, about_text) == 8, "about_text at 8");

static_assert(sizeof(float) == 4 && sizeof(intptr_t) == 4, "32-bit boundary types");
#endif
