// Files of 2 GiB and more, made sparse so they cost no disk: the readers whose offsets are
// 32-bit refuse them with a reason instead of reading or allocating their length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "kiv_client.h"
#include "kiv_platform_ext.h"
#include "mirvex_fixture_writer.h"
#include "zaltor_recordings.h"
#include "temp_dir.h"

namespace {

// Writes head at the start of a sparse file of the given length; false if the file system refuses.
bool WriteSparse(const std::string& path, const std::string& head, off_t length)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                    ::ftruncate(fd, length) == 0;
    ::close(fd);
    return ok;
}

// The EYEDAT open reports its refusals in a message box; the others in the last-error text.
int CaptureBox(void* context, LPCWSTR text, LPCWSTR, UINT)
{
    *static_cast<std::string*>(context) = Utf8(std::u16string(text));
    return IDOK;
}

struct LargeCase {
    const char* name;
    std::string head;
};

TEST(LargeFiles, RefusedWithAReason)
{
    TempDir dir;
    const off_t sizes[] = {off_t(1) << 31, (off_t(1) << 32) + 4096};
    const std::vector<uint8_t> mirvex = BuildMirvexFile(MonocularRecording()).bytes;
    const std::vector<uint8_t> zaltor = BuildZaltorFile(ZaltorRecording(false)).bytes;
    const LargeCase cases[] = {
        {"scene.csv", "Avi TimeStamp,Frame,CR horz,CR vert\n00:00:00:00,1,1,2\n"},
        {"run.dat", std::string(mirvex.begin(), mirvex.end())},
        {"run.eyd", std::string(zaltor.begin(), zaltor.end())},
    };
    for (const LargeCase& c : cases) {
        for (off_t size : sizes) {
            const std::string path = dir.File(c.name);
            if (!WriteSparse(path, c.head, size)) GTEST_SKIP() << "no sparse files here";
            std::string box;
            KivPlatformSetMessageBoxHandler(&CaptureBox, &box);
            KivClient client;
            EXPECT_EQ(client.Open(path).hr, E_FAIL) << c.name << " " << size;
            KivPlatformSetMessageBoxHandler(nullptr, nullptr);
            std::string reason = client.TakeLastError();
            if (!box.empty()) reason = box;
            EXPECT_NE(reason, "") << c.name;
            EXPECT_NE(reason, "<null>") << c.name;
            ::unlink(path.c_str());
        }
    }
}

}  // namespace
