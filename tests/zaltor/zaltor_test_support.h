// Shared helpers of the Zaltor tests: message box capture, writing fixture files, and
// loading a file into a CEyedatFile without the file object.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "data_file.h"
#include "eyedat_file.h"
#include "temp_dir.h"
#include "zaltor_fixture_writer.h"

// Captures every message box while it lives, as "caption: text".
class MessageBoxCapture {
public:
    MessageBoxCapture();
    ~MessageBoxCapture();
    MessageBoxCapture(const MessageBoxCapture&) = delete;
    MessageBoxCapture& operator=(const MessageBoxCapture&) = delete;

    const std::vector<std::string>& Messages() const { return m_messages; }
    const std::vector<UINT>& Types() const { return m_types; }
    // The messages so far, which are then forgotten.
    std::vector<std::string> Take();

private:
    static int Handler(void* context, LPCWSTR text, LPCWSTR caption, UINT type);
    std::vector<std::string> m_messages;
    std::vector<UINT> m_types;
};

std::string WriteZaltor(const TempDir& dir, const std::string& name, const ZaltorFile& file);

// A CEyedatFile loaded straight from a file, as the reader's open does it for a name that
// marks no eye-head data.
struct LoadedEyedat {
    DataFile file;
    std::unique_ptr<CEyedatFile> eyedat = std::make_unique<CEyedatFile>();
    bool opened = false;
};
std::unique_ptr<LoadedEyedat> LoadEyedat(const std::string& path);

// The item table entries of a list of "NAME TYPE" texts.
std::vector<ZaltorItemEntry> Items(const std::vector<std::string>& namesAndTypes);

// A segment of the given records whose first record starts it and last record ends it.
ZaltorSegment SegmentOf(int32_t startField, int32_t stopField, std::vector<ZaltorRecord> records);

// Sets the time format for the test and restores the old one afterwards.
class TimeFormatScope {
public:
    explicit TimeFormatScope(bool useNewTimeFormat);
    ~TimeFormatScope();

private:
    bool m_previous;
};
