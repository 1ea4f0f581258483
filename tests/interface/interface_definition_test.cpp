// Keeps include/KIVFileLib2.h, the method table and the type library in step with the
// interface definition they are all made from.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "ikivfile_type_info.h"
#include "kiv_client.h"
#include "kividl_expected.h"
#include "kiv_platform_ext.h"
#include "temp_dir.h"

namespace {

// Every method of the header has the signature that the interface definition gives it.
#define KIV_CHECK_SIGNATURE(name, dispid, slot)                                          \
    static_assert(std::is_same_v<decltype(&IKIVFile::name), kividl_expected::name##_t>, \
                  #name " differs from the interface definition");
// Expands to one static_assert per method, so a difference stops the build and names the method.
// The dispid and slot are not used here; the slot is checked by a test below.
KIVIDL_EXPECTED_METHODS(KIV_CHECK_SIGNATURE)
#undef KIV_CHECK_SIGNATURE

// The header record has the fields, types, offsets and size of the definition.
#define KIV_CHECK_FIELD(field, offset, type)                                                     \
    static_assert(offsetof(KIVFile_HeaderData, field) == (offset), #field " is at the wrong offset"); \
    static_assert(std::is_same_v<decltype(KIVFile_HeaderData::field), type>, #field " has the wrong type");
KIVIDL_EXPECTED_FIELDS_KIVFile_HeaderData(KIV_CHECK_FIELD)
#undef KIV_CHECK_FIELD
static_assert(sizeof(KIVFile_HeaderData) == kividl_expected::kKIVFile_HeaderDataSize, "header record size");
static_assert(alignof(KIVFile_HeaderData) == kividl_expected::kKIVFile_HeaderDataAlignment, "header record alignment");
static_assert(std::is_base_of_v<IDispatch, IKIVFile>, "IKIVFile derives from IDispatch");

#if defined(__GNUC__) && defined(__x86_64__)
// Under the Itanium C++ ABI a pointer to a virtual member function holds 1 plus the byte
// offset of its slot in the table of functions.
template <typename Member>
long SlotOf(Member member)
{
    // Such a pointer is two words, the slot value and an adjustment to this. The check keeps the
    // memcpy below within the size of the pointer.
    static_assert(sizeof member == 2 * sizeof(long), "Itanium member function pointer");
    long words[2];
    std::memcpy(words, &member, sizeof words);
    // With 8-byte pointers, slot 6 is held as 6 * 8 + 1 = 49, and (49 - 1) / 8 gives 6 again.
    return (words[0] - 1) / static_cast<long>(sizeof(void*));
}

TEST(InterfaceDefinition, TableOfFunctionsFollowsTheDispids)
{
    // IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so checking the first and the last of
    // these shows that the interface's own methods start at 7.
    EXPECT_EQ(SlotOf(&IKIVFile::QueryInterface), 0);
    EXPECT_EQ(SlotOf(&IKIVFile::Invoke), 6);
#define KIV_CHECK_SLOT(name, dispid, slot) EXPECT_EQ(SlotOf(&IKIVFile::name), slot) << #name;
    KIVIDL_EXPECTED_METHODS(KIV_CHECK_SLOT)
#undef KIV_CHECK_SLOT
}
#endif

TEST(InterfaceDefinition, MethodTableAgreesWithTheTypeInformation)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(KivPlatformLoadTypeLibFromMemory(kKivTypeLibraryBytes, kKivTypeLibrarySize, &lib), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IKIVFile, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // Both counts are checked before the loop, because i also indexes kKivMethodTable.
    ASSERT_EQ(attr->cFuncs, kKivMethodCount);
    ASSERT_EQ(kKivMethodCount, static_cast<UINT>(kividl_expected::kMethodCount));
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        KivDispatchMethod method{};
        ASSERT_EQ(DescribeDispatchMethod(info, i, &method), S_OK);
        // Dispids run from 1 without gaps in table order, so row i describes dispid i + 1.
        EXPECT_EQ(method.dispid, static_cast<DISPID>(i + 1));
        const KivMethodEntry& entry = kKivMethodTable[i];
        EXPECT_TRUE(MethodMatchesEntry(method, entry)) << Utf8(std::u16string(entry.name));
        BSTR name = nullptr;
        ASSERT_EQ(info->GetDocumentation(method.dispid, &name, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(Utf8(name), Utf8(std::u16string(entry.name)));
        // GetDocumentation gives the caller a new string on each pass.
        SysFreeString(name);
    }
    // The attributes must go back to the ITypeInfo that gave them, before that object is released.
    info->ReleaseTypeAttr(attr);
    info->Release();
    lib->Release();
}

// Starts from a pair that matches and changes one thing at a time, restoring the row in between,
// so each refusal has a single cause.
TEST(InterfaceDefinition, AMethodTableRowThatDisagreesIsRefused)
{
    // Describes dispid 3, which is row 2 of the table: two LONG arguments and a LONG result.
    KivDispatchMethod method{};
    method.dispid = 3;
    method.argCount = 2;
    method.args[0] = VT_I4;
    method.args[1] = VT_I4;
    method.result = VT_I4;
    KivMethodEntry entry = kKivMethodTable[2];
    // Without this, the checks below could pass for a row that never matched at all.
    ASSERT_TRUE(MethodMatchesEntry(method, entry));
    entry.params[1] = VT_R8;
    EXPECT_FALSE(MethodMatchesEntry(method, entry));
    entry = kKivMethodTable[2];
    entry.retval = -1;
    EXPECT_FALSE(MethodMatchesEntry(method, entry));
    entry = kKivMethodTable[2];
    // The method has only two arguments, so the third parameter of the row stands against its
    // VT_I4 result.
    entry.params[2] = VT_BYREF | VT_BSTR;
    EXPECT_FALSE(MethodMatchesEntry(method, entry));
    // This time the row is left alone and the method is changed, so that only the dispid differs.
    method.dispid = 4;
    EXPECT_FALSE(MethodMatchesEntry(method, kKivMethodTable[2]));
}

TEST(InterfaceDefinition, TypeLibraryFileHoldsTheBuiltInBytes)
{
    const std::vector<uint8_t> file = ReadWholeFile(KIVFILE_TLB_PATH);
    // The sizes must agree first, or memcmp could read past the end of the built-in bytes.
    ASSERT_EQ(file.size(), kKivTypeLibrarySize);
    EXPECT_EQ(std::memcmp(file.data(), kKivTypeLibraryBytes, file.size()), 0);
}

}  // namespace
