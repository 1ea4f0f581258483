#include "read_ahead_window.h"

void ReadAheadWindow::Allocate()
{
    m_bytes.assign(kSize, '\0');
    Discard();
}

void ReadAheadWindow::Release()
{
    std::vector<char>().swap(m_bytes);
    Discard();
}

void ReadAheadWindow::Discard()
{
    m_offset = 0;
    m_length = 0;
    m_holdsEnd = false;
}

bool ReadAheadWindow::Covers(int64_t offset, size_t wanted) const
{
    if (offset < m_offset || offset > End()) return false;
    return End() - offset >= static_cast<int64_t>(wanted) || m_holdsEnd;
}

bool ReadAheadWindow::Fill(DataFile& file, int64_t offset)
{
    // Reading on from inside the window (a record that its end cut) is reading in turn;
    // anything else is a jump.
    const bool inTurn = m_length > 0 && offset >= m_offset && offset <= End();
    const size_t request = inTurn ? m_bytes.size() : m_jumpFillSize;
    Discard();
    if (m_bytes.empty() || !file.Seek(offset)) return false;
    m_offset = offset;
    m_length = file.Read(m_bytes.data(), request);
    // A fill that got nothing is tried again by the next read.
    m_holdsEnd = m_length > 0 && m_length < request;
    return true;
}

const char* ReadAheadWindow::Serve(DataFile& file, int64_t offset, size_t wanted, size_t* available)
{
    *available = 0;
    if (!Covers(offset, wanted) && !Fill(file, offset)) return nullptr;
    *available = static_cast<size_t>(End() - offset);
    return m_bytes.data() + (offset - m_offset);
}
