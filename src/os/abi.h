// The host's binary interface: how a function the host calls, or one of the
// host's that we call, passes its arguments.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// Arguments pushed right to left, removed by the callee.
#define HOSTCALL __attribute__((stdcall))
// Plain C convention, caller removes the arguments.
#define HOSTCDECL __attribute__((cdecl))
#else
// Natively there is only one calling convention.
#define HOSTCALL
#define HOSTCDECL
#endif

// Every value crossing the host boundary is 32 bits wide on the real host.
// Natively pointers are wider; host handles and opaque values keep the
// width of a pointer there so that an address survives the round trip.
using HostWord = std::uintptr_t;
