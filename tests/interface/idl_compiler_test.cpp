// The IDL compiler: it writes the same type library for the same definition, and refuses a
// definition that would give a type library or method table that does not match the interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ikivfile_type_info.h"
#include "temp_dir.h"

namespace {

// Reads in binary mode, so line endings stay as they are in the file. A file that cannot be opened
// gives an empty text, not an error.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the compiler on the definition; its exit status.
int Compile(const TempDir& dir, const std::string& idl)
{
    const std::string source = dir.Write("test.idl", idl);
    // The single quotes keep a path with spaces as one shell word. Error output goes to errors.txt
    // in the same directory, where the tests look for the message.
    const std::string command = std::string(KIV_IDL_COMMAND) + " '" + source + "' --tlb '" + dir.File("test.tlb") +
                                "' --invoke '" + dir.File("test.inc") + "' 2>'" + dir.File("errors.txt") + "'";
    return std::system(command.c_str());
}

// Changes the first occurrence only. If the text to replace is no longer in the definition, the
// test fails here, so a case cannot go on unnoticed with an unchanged definition. EXPECT is used
// because ASSERT cannot return from a function that gives a value.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(IdlCompiler, SameDefinitionSameTypeLibrary)
{
    TempDir dir;
    ASSERT_EQ(Compile(dir, ReadText(KIV_IDL_SOURCE)), 0) << ReadText(dir.File("errors.txt"));
    const std::vector<uint8_t> written = ReadWholeFile(dir.File("test.tlb"));
    // Comparing whole vectors checks the length as well as the bytes.
    EXPECT_EQ(written, std::vector<uint8_t>(kKivTypeLibraryBytes, kKivTypeLibraryBytes + kKivTypeLibrarySize));
}

// Each case makes one edit to the real definition, which the test above compiles unchanged, so a
// refusal comes from that edit.
TEST(IdlCompiler, RefusesUnsoundDefinitions)
{
    const std::string idl = ReadText(KIV_IDL_SOURCE);
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        // A part of the expected error output, not the whole of it.
        const char* message;
    };
    const Case cases[] = {
        {"method without id", "[id(2), helpstring(\"method CloseFile\")]", "[helpstring(\"method CloseFile\")]",
         "every method needs an id"},
        {"retval not last", "[out, retval] long* video_field_number);",
         "[out, retval] long* video_field_number, [in] long extra);", "retval parameter must be the last"},
        {"unknown type", "[in] double updateRate", "[in] float128 updateRate", "unknown type"},
        {"unknown base", "interface IKIVFile : IDispatch", "interface IKIVFile : IFancy", "is not known"},
        {"record without uuid", "typedef [uuid(981E6F4A-D805-498C-9273-AF1F2A2B12EA)]", "typedef", "needs a uuid"},
        {"other import", "importlib(\"stdole2.tlb\");", "importlib(\"other.tlb\");", "only stdole2.tlb"},
        {"syntax", "HRESULT CloseFile();", "HRESULT CloseFile(;", "line"},
        {"by-value VARIANT", "[in] double updateRate", "[in] VARIANT updateRate", "cannot be passed by value"},
        {"pointer to pointer", "[out] long* segmentCount", "[out] long** segmentCount", "pointers to pointers"},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so errors.txt cannot hold the message of an earlier one.
        TempDir dir;
        EXPECT_NE(Compile(dir, Replaced(idl, c.from, c.to)), 0) << c.what;
        // A non-zero status alone would also come from a command that failed to start, so the
        // reason is checked too.
        EXPECT_NE(ReadText(dir.File("errors.txt")).find(c.message), std::string::npos)
            << c.what << ": " << ReadText(dir.File("errors.txt"));
    }
}

}  // namespace
