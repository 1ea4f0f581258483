// Writing a run of pieces into an output file side by side. Buffered writes to one file go
// through the file system one at a time, and each new page of the file is cleared by the
// system on the thread that writes it; for an export of several hundred megabytes that one
// thread is then the whole run's limit. Copied into a shared mapping of the file's next bytes,
// the pieces' pages are made on every copying thread at once.
//
// The room is reserved before it is mapped (fallocate), so that a disk that fills up fails
// the reservation, as a write would fail, rather than the copy. A file system that cannot
// reserve or map gets the plain writes.
#include "output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace kivclient {
namespace {

// Below this a run goes out as plain writes: mapping costs more than it saves.
constexpr size_t kPlacedMinimum = 4u << 20;

// Copies bytes [from, to) of the pieces' concatenation to destination + from.
void CopyRange(char* destination, const OutputPiece* pieces, size_t count, size_t from, size_t to)
{
    size_t start = 0;
    for (size_t i = 0; i < count && start < to; start += pieces[i].size, ++i) {
        const size_t end = start + pieces[i].size;
        if (end <= from) continue;
        const size_t first = from > start ? from : start;
        const size_t last = to < end ? to : end;
        std::memcpy(destination + first, pieces[i].data + (first - start), last - first);
    }
}

// The pieces copied to destination on up to threads threads, each a stretch of equal bytes;
// a thread that cannot be started leaves its stretch to the calling thread.
void CopySideBySide(char* destination, const OutputPiece* pieces, size_t count, size_t total, unsigned threads)
{
    std::vector<std::thread> helpers;
    std::vector<size_t> leftOver;
    for (unsigned part = 1; part < threads; ++part) {
        const size_t from = total / threads * part;
        const size_t to = part + 1 == threads ? total : total / threads * (part + 1);
        try {
            helpers.emplace_back(CopyRange, destination, pieces, count, from, to);
        } catch (const std::system_error&) {
            leftOver.push_back(part);
        }
    }
    CopyRange(destination, pieces, count, 0, total / threads);
    for (const size_t part : leftOver) {
        CopyRange(destination, pieces, count, total / threads * part,
                  part + 1 == threads ? total : total / threads * (part + 1));
    }
    for (std::thread& helper : helpers) helper.join();
}

#if defined(__linux__)
enum class Placing { Placed, NotPlaced, Failed };

// The pieces placed at the stream's position through a mapping. NotPlaced, with nothing
// written and the position unchanged, when the room cannot be reserved or mapped.
Placing PlaceMapped(std::FILE* stream, const OutputPiece* pieces, size_t count, size_t total, unsigned threads)
{
    const int fd = fileno(stream);
    const off_t at = ftello(stream);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (fd < 0 || at < 0 || pageSize <= 0) return Placing::NotPlaced;
    if (static_cast<uint64_t>(total) > static_cast<uint64_t>(INT64_MAX - at)) return Placing::NotPlaced;
    // Extends the file over the pieces' room with its blocks allocated.
    if (fallocate(fd, 0, at, static_cast<off_t>(total)) != 0) return Placing::NotPlaced;
    const off_t mapAt = at - at % pageSize;
    const size_t mapped = static_cast<size_t>(at - mapAt) + total;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, mapAt);
    // The file is now as long as the pieces' end; the plain writes fill the same bytes.
    if (map == MAP_FAILED) return Placing::NotPlaced;
    CopySideBySide(static_cast<char*>(map) + (at - mapAt), pieces, count, total, threads);
    munmap(map, mapped);
    return fseeko(stream, at + static_cast<off_t>(total), SEEK_SET) == 0 ? Placing::Placed : Placing::Failed;
}
#endif

}  // namespace

bool OutputFile::WritePieces(const OutputPiece* pieces, size_t count, unsigned threads)
{
    if (m_stream == nullptr) return false;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].size;
#if defined(__linux__)
    // What the stream still holds goes first, so that its position is where the pieces begin.
    if (threads > 1 && total >= kPlacedMinimum) {
        if (std::fflush(m_stream) != 0) return false;
        const Placing placing = PlaceMapped(m_stream, pieces, count, total, threads);
        if (placing != Placing::NotPlaced) return placing == Placing::Placed;
    }
#else
    (void)threads;
#endif
    for (size_t i = 0; i < count; ++i) {
        if (!Write(pieces[i].data, pieces[i].size)) return false;
    }
    return true;
}

}  // namespace kivclient
