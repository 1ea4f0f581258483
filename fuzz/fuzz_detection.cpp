// Fuzz target: format detection through IKIVFile, where the input chooses the file's name as
// well as its bytes. The first byte's low four bits give the name's length (1 to 16), the
// next bytes its characters; the rest is the file and its call script. The file is opened by
// its bare name from inside the scratch folder, so the name the file object looks at is that
// name alone: ".csv" in any case, names shorter than four characters, any other ending.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_shared.h"
#include "kivfile_fuzz_driver.h"

namespace {

// Characters a name keeps as they are; any other byte becomes one of them, so the name is
// always one file in the scratch folder.
bool Kept(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::string NameFrom(const uint8_t* bytes, size_t length)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzCSV.v_";
    std::string name;
    for (size_t i = 0; i < length; ++i) {
        name += Kept(bytes[i]) ? static_cast<char>(bytes[i]) : kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    }
    // "." and ".." name folders, not files.
    if (name.find_first_not_of('.') == std::string::npos) name[0] = '_';
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t nameLength = 1 + (data[0] & 0x0F);
    if (size < 1 + nameLength) return 0;
    const std::string name = NameFrom(data + 1, nameLength);
    const int back = ::open(".", O_RDONLY | O_DIRECTORY);
    if (back < 0) return 0;
    if (::chdir(ScratchFolder().c_str()) == 0) RunKIVFileInput(data + 1 + nameLength, size - 1 - nameLength, name);
    if (::fchdir(back) != 0) std::abort();
    ::close(back);
    return 0;
}
