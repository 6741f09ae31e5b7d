#pragma once
// The export guard of a converter library: nothing thrown inside may cross the C interface, so every exported
// function runs its work through here and answers a result of the interface instead. Each library names the result
// of each of its exports; the guard only sees that it is answered. C++ only: a C reader of this folder's headers
// sees nothing here.

#ifdef __cplusplus

#include "ConverterAPI.h"

#include <utility>

// Runs Call and answers what it answers; anything thrown gives Thrown.
template <class Result, class F> Result DACGuarded(Result Thrown, F&& Call) noexcept
{
    try {
        return std::forward<F>(Call)();
    } catch (...) {
        return Thrown;
    }
}

// Runs Call on the object behind a live handle (a handle is the address of the library's Object): NullHandle for a
// null handle, without calling; Thrown for anything thrown.
template <class Object, class F>
int32_t DACGuardedCall(DAC_HANDLE Handle, int32_t NullHandle, int32_t Thrown, F&& Call) noexcept
{
    if (!Handle)
        return NullHandle;
    return DACGuarded<int32_t>(Thrown, [&] { return std::forward<F>(Call)(static_cast<Object*>(Handle)); });
}

#endif
