// The one guard at each boundary where the module's calls end: the file object's methods and
// the module's exports. Nothing is thrown across them; code below a boundary lets
// std::bad_alloc rise to it instead of catching it again.
#pragma once
#include <windows.h>

#include <new>

// Runs body and gives its HRESULT; memory that runs out becomes E_OUTOFMEMORY, anything else
// thrown becomes otherFailure (the file object: E_FAIL, the exports: E_UNEXPECTED).
template <typename Body>
HRESULT Guarded(Body body, HRESULT otherFailure = E_FAIL) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return otherFailure;
    }
}
