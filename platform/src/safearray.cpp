// SAFEARRAY: the descriptor is preceded by 16 bytes whose last 4 hold the element VARTYPE
// (FADF_HAVEVARTYPE). rgsabound[0] describes the rightmost (least significant) dimension.
#include <cstring>
#include <limits>

#include "oleauto.h"
#include "platform_alloc.h"

namespace {

// Creates, indexes, copies and destroys SAFEARRAYs. SafeArrayCreate allocates descriptor and
// elements as two blocks, SafeArrayCreateVector as one, and destruction tells them apart by the
// address of the elements. The feature bits set at creation steer the later calls: they decide
// whether an element is copied and released as a string, a VARIANT, a counted interface or plain
// bytes. Fresh memory is cleared, so an unused slot can be overwritten or released like a filled
// one. A lock count keeps the array from being destroyed while its data is accessed.
constexpr size_t kPrefix = 16;

// Zero marks a type that can't be an element; both creators refuse it, which also keeps a zero
// size out of the division in AllocateData.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_INT_PTR:
    case VT_UINT_PTR: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
    }
}

// The extra bit marks elements that may own something to be freed; types without one are handled
// as plain bytes.
USHORT FeaturesFor(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    default: return FADF_HAVEVARTYPE;
    }
}

// SAFEARRAY already contains one bound, so three dimensions add two. cDims must be at least 1, or
// the subtraction wraps.
size_t DescriptorSize(UINT cDims)
{
    return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
}

// The address the allocator gave out, which is the one to free. It holds only for descriptors that
// have the prefix.
unsigned char* BlockOf(SAFEARRAY* psa)
{
    return reinterpret_cast<unsigned char*>(psa) - kPrefix;
}

// Total element count, or false if it does not fit.
bool ElementCount(const SAFEARRAY* psa, size_t* count)
{
    size_t total = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        const size_t n = psa->rgsabound[i].cElements;
        // The n != 0 test keeps an empty dimension out of the division; it then makes the total 0.
        if (n != 0 && total > std::numeric_limits<size_t>::max() / n) return false;
        total *= n;
    }
    *count = total;
    return true;
}

// Where a vector's elements begin in its block.
size_t EmbeddedDataOffset()
{
    // Rounded up to 16: with a 32-byte SAFEARRAY, (16 + 32 + 15) / 16 * 16 = 48.
    // SafeArrayCreateVector and HasEmbeddedData must agree on this value, because the address is
    // the only mark of a vector.
    return (kPrefix + DescriptorSize(1) + 15) / 16 * 16;
}

// Whether the array's elements are those in its own block, which go with the descriptor.
bool HasEmbeddedData(const SAFEARRAY* psa)
{
    return psa->cDims == 1 &&
           psa->pvData == reinterpret_cast<const unsigned char*>(psa) - kPrefix + EmbeddedDataOffset();
}

// The descriptor in a cleared block: the element type before it, the features of that type.
SAFEARRAY* InitDescriptor(unsigned char* block, VARTYPE vt, UINT cDims)
{
    // Widened to the four bytes that SafeArrayGetVartype reads back, bytes 12 to 15 of the block.
    const ULONG vartype = vt;
    std::memcpy(block + kPrefix - 4, &vartype, 4);
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FeaturesFor(vt);
    psa->cbElements = ElementSize(vt);
    return psa;
}

// Bounds and pvData are still zero on return; the bounds must be filled in before AllocateData.
SAFEARRAY* AllocateDescriptor(VARTYPE vt, UINT cDims)
{
    auto* block = static_cast<unsigned char*>(kivplatform::Allocate(kPrefix + DescriptorSize(cDims)));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, kPrefix + DescriptorSize(cDims));
    return InitDescriptor(block, vt, cDims);
}

HRESULT AllocateData(SAFEARRAY* psa)
{
    size_t count;
    // The division comes first so that the multiplication after it can't overflow. The cap is
    // 2147483647 * 16 = 34359738352 bytes, as for vectors.
    if (!ElementCount(psa, &count) || count > std::numeric_limits<size_t>::max() / psa->cbElements ||
        count * psa->cbElements > 0x7FFFFFFFull * 16) {
        return E_OUTOFMEMORY;
    }
    const size_t bytes = count * psa->cbElements;
    psa->pvData = kivplatform::Allocate(bytes);
    if (psa->pvData == nullptr) return E_OUTOFMEMORY;
    // Zero bytes are null strings, null interfaces and VT_EMPTY variants, so SafeArrayPutElement
    // and ReleaseElements can free a slot that was never written.
    std::memset(psa->pvData, 0, bytes);
    return S_OK;
}

// Byte offset of the element at rgIndices, or DISP_E_BADINDEX.
HRESULT OffsetOf(SAFEARRAY* psa, const LONG* rgIndices, size_t* offset)
{
    // With 3 elements from 0 in rgsabound[0] and 2 from 1 in rgsabound[1], the indices {2, 2} give
    // 2 * 1 + (2 - 1) * 3 = 5.
    size_t position = 0;
    size_t stride = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        const SAFEARRAYBOUND& bound = psa->rgsabound[i];
        // Taken in 64 bits, since an index minus a negative lower bound can exceed a LONG.
        const int64_t relative = static_cast<int64_t>(rgIndices[i]) - bound.lLbound;
        if (relative < 0 || relative >= static_cast<int64_t>(bound.cElements)) return DISP_E_BADINDEX;
        position += static_cast<size_t>(relative) * stride;
        stride *= bound.cElements;
    }
    *offset = position * psa->cbElements;
    return S_OK;
}

// Types whose value is held in the VARIANT itself.
bool OwnsNothing(VARTYPE vt)
{
    // Types not listed go to VariantClear, and so do those with VT_ARRAY or VT_BYREF set, as the
    // added bits match no case.
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_CY:
    case VT_DATE: return true;
    default: return false;
    }
}

// Empties the slots but keeps their memory. Slots that owned something end up null or VT_EMPTY, so
// a second run releases nothing twice.
void ReleaseElements(SAFEARRAY* psa)
{
    size_t count;
    if (psa->pvData == nullptr || !ElementCount(psa, &count)) return;
    if (psa->fFeatures & FADF_BSTR) {
        auto* items = static_cast<BSTR*>(psa->pvData);
        for (size_t i = 0; i < count; ++i) {
            SysFreeString(items[i]);
            items[i] = nullptr;
        }
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* items = static_cast<VARIANT*>(psa->pvData);
        for (size_t i = 0; i < count; ++i) {
            // Most elements of a record hold a number, which owns nothing: cleared here,
            // exactly as VariantClear clears it.
            if (OwnsNothing(items[i].vt)) {
                std::memset(&items[i], 0, sizeof(VARIANT));
            } else {
                VariantClear(&items[i]);
            }
        }
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* items = static_cast<IUnknown**>(psa->pvData);
        for (size_t i = 0; i < count; ++i) {
            if (items[i] != nullptr) items[i]->Release();
            items[i] = nullptr;
        }
    }
}

}  // namespace

EXTERN_C SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (cDims == 0 || cDims > 0xFFFF || rgsabound == nullptr || ElementSize(vt) == 0) return nullptr;
    SAFEARRAY* psa = AllocateDescriptor(vt, cDims);
    if (psa == nullptr) return nullptr;
    // The caller lists dimensions left to right; the descriptor keeps them right to left.
    for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
    // No elements exist yet, so freeing the block is all the cleanup needed.
    if (FAILED(AllocateData(psa))) {
        kivplatform::Free(BlockOf(psa));
        return nullptr;
    }
    return psa;
}

// A vector's elements follow its descriptor in the same block, as Windows lays them out: a
// record read makes one block fewer. The elements start on a 16-byte boundary.
EXTERN_C SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    const ULONG size = ElementSize(vt);
    if (size == 0) return nullptr;
    const size_t head = EmbeddedDataOffset();
    // Multiplied in 64 bits, so the cap is tested against the true product.
    const uint64_t bytes = static_cast<uint64_t>(cElements) * size;
    if (bytes > 0x7FFFFFFFull * 16) return nullptr;
    auto* block = static_cast<unsigned char*>(kivplatform::Allocate(head + static_cast<size_t>(bytes)));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, head + static_cast<size_t>(bytes));
    SAFEARRAY* psa = InitDescriptor(block, vt, 1);
    psa->rgsabound[0] = SAFEARRAYBOUND{cElements, lLbound};
    // Points into the block, so it must not be freed on its own; SafeArrayDestroyData asks
    // HasEmbeddedData for that reason.
    psa->pvData = block + head;
    return psa;
}

// Releases the elements, then their memory, and leaves the descriptor with a null pvData. With
// FADF_STATIC, FADF_AUTO or FADF_EMBEDDED the memory isn't the array's to free, so pvData stays.
EXTERN_C HRESULT SafeArrayDestroyData(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    ReleaseElements(psa);
    if (!(psa->fFeatures & (FADF_STATIC | FADF_AUTO | FADF_EMBEDDED))) {
        if (!HasEmbeddedData(psa)) kivplatform::Free(psa->pvData);
        psa->pvData = nullptr;
    }
    return S_OK;
}

// Frees the block only, so the elements have to be released through SafeArrayDestroyData first. A
// vector's element memory goes with this block.
EXTERN_C HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    kivplatform::Free(BlockOf(psa));
    return S_OK;
}

// Data first, because the descriptor tells where the elements are and how to release them. Null
// and locked arrays, the two failures of SafeArrayDestroyData, are already ruled out, so its
// result isn't checked.
EXTERN_C HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == nullptr) return S_OK;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    SafeArrayDestroyData(psa);
    return SafeArrayDestroyDescriptor(psa);
}

// Without FADF_HAVEVARTYPE the prefix isn't read and only types with a feature bit of their own
// can be told; a plain numeric array then gives E_INVALIDARG.
EXTERN_C HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        ULONG vartype;
        std::memcpy(&vartype, BlockOf(psa) + kPrefix - 4, 4);
        *pvt = static_cast<VARTYPE>(vartype);
        return S_OK;
    }
    if (psa->fFeatures & FADF_BSTR) { *pvt = VT_BSTR; return S_OK; }
    if (psa->fFeatures & FADF_VARIANT) { *pvt = VT_VARIANT; return S_OK; }
    if (psa->fFeatures & FADF_UNKNOWN) { *pvt = VT_UNKNOWN; return S_OK; }
    if (psa->fFeatures & FADF_DISPATCH) { *pvt = VT_DISPATCH; return S_OK; }
    return E_INVALIDARG;
}

EXTERN_C UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa != nullptr ? psa->cDims : 0;
}

EXTERN_C UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa != nullptr ? psa->cbElements : 0;
}

// nDim counts from 1 at the leftmost dimension, while the descriptor runs right to left: with
// three dimensions, nDim 1 reads rgsabound[2].
EXTERN_C HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

EXTERN_C HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // The upper bound is inclusive, so an empty dimension starting at 0 gives -1.
    const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + static_cast<int64_t>(bound.cElements) - 1);
    return S_OK;
}

// Locks nest, up to 65535, and each needs its own SafeArrayUnlock before the array can be
// destroyed.
EXTERN_C HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

EXTERN_C HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// Each success must be paired with SafeArrayUnaccessData. On failure no lock is held and ppvData
// is left as it was.
EXTERN_C HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

EXTERN_C HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

// Takes no lock, so keeping the array alive while the pointer is in use is up to the caller.
EXTERN_C HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData)
{
    if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr) return E_INVALIDARG;
    size_t offset;
    HRESULT hr = OffsetOf(psa, rgIndices, &offset);
    if (FAILED(hr)) return hr;
    *ppvData = static_cast<unsigned char*>(psa->pvData) + offset;
    return S_OK;
}

EXTERN_C HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
    size_t offset;
    HRESULT hr = OffsetOf(psa, rgIndices, &offset);
    if (FAILED(hr)) return hr;
    void* slot = static_cast<unsigned char*>(psa->pvData) + offset;
    if (psa->fFeatures & FADF_BSTR) {
        // pv is the BSTR itself; the array keeps its own copy.
        BSTR source = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        if (source != nullptr) {
            // Copying by byte length preserves embedded zeros and odd lengths. The old string is
            // freed only after this succeeds, so a failure leaves the element as it was.
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
            if (copy == nullptr) return E_OUTOFMEMORY;
        }
        BSTR* element = static_cast<BSTR*>(slot);
        SysFreeString(*element);
        *element = copy;
        return S_OK;
    }
    // Comes after the string case, where null is a valid value.
    if (pv == nullptr) return E_INVALIDARG;
    if (psa->fFeatures & FADF_VARIANT) return VariantCopy(static_cast<VARIANT*>(slot), static_cast<VARIANT*>(pv));
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* incoming = static_cast<IUnknown*>(pv);
        auto** element = static_cast<IUnknown**>(slot);
        // AddRef goes before Release: if the slot holds the last reference to this same object,
        // the other order would destroy it.
        incoming->AddRef();
        if (*element != nullptr) (*element)->Release();
        *element = incoming;
        return S_OK;
    }
    std::memcpy(slot, pv, psa->cbElements);
    return S_OK;
}

// Hands out copies or references that the caller must free. What pv held before is overwritten
// without being released.
EXTERN_C HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (psa == nullptr || rgIndices == nullptr || pv == nullptr) return E_INVALIDARG;
    size_t offset;
    HRESULT hr = OffsetOf(psa, rgIndices, &offset);
    if (FAILED(hr)) return hr;
    void* slot = static_cast<unsigned char*>(psa->pvData) + offset;
    if (psa->fFeatures & FADF_BSTR) {
        BSTR source = *static_cast<BSTR*>(slot);
        BSTR copy = nullptr;
        if (source != nullptr) {
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
            if (copy == nullptr) return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(pv) = copy;
        return S_OK;
    }
    if (psa->fFeatures & FADF_VARIANT) {
        auto* out = static_cast<VARIANT*>(pv);
        // VariantCopy clears its destination first, so memory the caller hasn't initialized must
        // become VT_EMPTY before it.
        VariantInit(out);
        return VariantCopy(out, static_cast<VARIANT*>(slot));
    }
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* element = *static_cast<IUnknown**>(slot);
        if (element != nullptr) element->AddRef();
        *static_cast<IUnknown**>(pv) = element;
        return S_OK;
    }
    std::memcpy(pv, slot, psa->cbElements);
    return S_OK;
}

// The copy's elements get a block of their own even when the source is a vector, and its lock
// count starts at 0. A null source succeeds with a null result.
EXTERN_C HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (psa == nullptr) return S_OK;
    VARTYPE vt;
    if (FAILED(SafeArrayGetVartype(psa, &vt))) return E_INVALIDARG;
    SAFEARRAY* copy = AllocateDescriptor(vt, psa->cDims);
    if (copy == nullptr) return E_OUTOFMEMORY;
    for (USHORT i = 0; i < psa->cDims; ++i) copy->rgsabound[i] = psa->rgsabound[i];
    // These flags describe the source's memory; on the copy they would stop SafeArrayDestroyData
    // from freeing the block allocated here.
    copy->fFeatures = static_cast<USHORT>(psa->fFeatures & ~(FADF_STATIC | FADF_AUTO | FADF_EMBEDDED));
    copy->cbElements = psa->cbElements;
    if (FAILED(AllocateData(copy))) {
        kivplatform::Free(BlockOf(copy));
        return E_OUTOFMEMORY;
    }
    size_t count = 0;
    // The result needs no check, as AllocateData has just counted the same bounds.
    ElementCount(psa, &count);
    HRESULT hr = S_OK;
    if (psa->fFeatures & FADF_BSTR) {
        auto* from = static_cast<BSTR*>(psa->pvData);
        auto* to = static_cast<BSTR*>(copy->pvData);
        for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            if (from[i] == nullptr) continue;
            to[i] = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from[i]), SysStringByteLen(from[i]));
            if (to[i] == nullptr) hr = E_OUTOFMEMORY;
        }
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* from = static_cast<VARIANT*>(psa->pvData);
        auto* to = static_cast<VARIANT*>(copy->pvData);
        for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = VariantCopy(&to[i], &from[i]);
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* from = static_cast<IUnknown**>(psa->pvData);
        auto* to = static_cast<IUnknown**>(copy->pvData);
        for (size_t i = 0; i < count; ++i) {
            to[i] = from[i];
            if (to[i] != nullptr) to[i]->AddRef();
        }
    } else if (count > 0) {
        std::memcpy(copy->pvData, psa->pvData, count * psa->cbElements);
    }
    if (FAILED(hr)) {
        // Slots not reached are still zero, so a partial copy is released like a complete one.
        SafeArrayDestroy(copy);
        return hr;
    }
    *ppsaOut = copy;
    return S_OK;
}
