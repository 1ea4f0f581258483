// Files of 2 GiB and more, made sparse so they cost no disk: the readers whose offsets are
// 32-bit refuse them with a reason instead of reading or allocating their length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "kiv_client.h"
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

struct LargeCase {
    const char* name;
    std::string head;
};

TEST(LargeFiles, RefusedWithAReason)
{
    TempDir dir;
    const off_t sizes[] = {off_t(1) << 31, (off_t(1) << 32) + 4096};
    const LargeCase cases[] = {
        {"scene.csv", "Avi TimeStamp,Frame,CR horz,CR vert\n00:00:00:00,1,1,2\n"},
    };
    for (const LargeCase& c : cases) {
        for (off_t size : sizes) {
            const std::string path = dir.File(c.name);
            if (!WriteSparse(path, c.head, size)) GTEST_SKIP() << "no sparse files here";
            KivClient client;
            EXPECT_EQ(client.Open(path).hr, E_FAIL) << c.name << " " << size;
            const std::string reason = client.TakeLastError();
            EXPECT_NE(reason, "") << c.name;
            EXPECT_NE(reason, "<null>") << c.name;
            ::unlink(path.c_str());
        }
    }
}

}  // namespace
