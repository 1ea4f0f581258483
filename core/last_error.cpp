#include "last_error.h"

#include <mutex>

#include "text_conversion.h"

namespace {

std::mutex& LastErrorLock()
{
    static std::mutex lock;
    return lock;
}

// Owns the module-wide text; an empty text at load, freed at unload.
struct LastErrorHolder {
    BSTR text = SysAllocString(OLESTR(""));
    ~LastErrorHolder() { SysFreeString(text); }
};

LastErrorHolder& Holder()
{
    static LastErrorHolder holder;
    return holder;
}

// Takes ownership of replacement.
void ReplaceText(BSTR replacement)
{
    BSTR old;
    {
        std::lock_guard<std::mutex> guard(LastErrorLock());
        old = Holder().text;
        Holder().text = replacement;
    }
    SysFreeString(old);
}

// Makes sure the holder exists before the first lock, so its destructor runs after every user.
const bool g_holderReady = (Holder(), LastErrorLock(), true);

}  // namespace

HRESULT SetLastErrorText(const OLECHAR* message)
{
    BSTR copy = SysAllocString(message != nullptr ? message : OLESTR(""));
    if (copy == nullptr) return E_OUTOFMEMORY;
    ReplaceText(copy);
    return S_OK;
}

HRESULT SetLastErrorTextNarrow(std::string_view message)
{
    BSTR copy = nullptr;
    HRESULT hr = NarrowRangeToBstr(message.data(), message.size(), &copy);
    if (FAILED(hr)) return hr;
    if (copy == nullptr) {
        copy = SysAllocString(OLESTR(""));
        if (copy == nullptr) return E_OUTOFMEMORY;
    }
    ReplaceText(copy);
    return S_OK;
}

void EmptyLastErrorText()
{
    BSTR empty = SysAllocString(OLESTR(""));
    // Without memory for an empty text, a null text stands for it.
    ReplaceText(empty);
}

HRESULT TakeLastErrorText(BSTR* errorDesc)
{
    if (errorDesc == nullptr) return E_POINTER;
    BSTR taken;
    {
        std::lock_guard<std::mutex> guard(LastErrorLock());
        taken = Holder().text;
        Holder().text = nullptr;
        (void)g_holderReady;
    }
    if (taken == nullptr) {
        *errorDesc = nullptr;
        return S_OK;
    }
    // The copy keeps the exact byte length of the text.
    *errorDesc = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(taken), SysStringByteLen(taken));
    SysFreeString(taken);
    return S_OK;
}

HRESULT ReportFailure(const OLECHAR* message)
{
    HRESULT hr = SetLastErrorText(message);
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT ReportFailureNarrow(std::string_view message)
{
    HRESULT hr = SetLastErrorTextNarrow(message);
    return FAILED(hr) ? hr : E_FAIL;
}
