/*
 * Lets a test set up file data and watch global state for the length of a scope. Two scope objects
 * change a setting in the constructor and undo it in the destructor: one routes message boxes into
 * its own vectors, the other switches the time format through a client object. The free functions
 * build fixture files, item entries and segments, and load a written file back.
 */
#include "zaltor_test_support.h"

#include <kiv_platform_ext.h>

#include <sstream>

#include "kiv_client.h"
#include "time_format.h"

MessageBoxCapture::MessageBoxCapture()
{
    KivPlatformSetMessageBoxHandler(&MessageBoxCapture::Handler, this);
}

MessageBoxCapture::~MessageBoxCapture()
{
    // Clears the handler instead of putting back an earlier one, so captures must not be nested.
    KivPlatformSetMessageBoxHandler(nullptr, nullptr);
}

std::vector<std::string> MessageBoxCapture::Take()
{
    std::vector<std::string> messages;
    messages.swap(m_messages);
    m_types.clear();
    return messages;
}

int MessageBoxCapture::Handler(void* context, LPCWSTR text, LPCWSTR caption, UINT type)
{
    auto* self = static_cast<MessageBoxCapture*>(context);
    const std::u16string captionText = caption != nullptr ? std::u16string(caption) : u"<null>";
    const std::u16string messageText = text != nullptr ? std::u16string(text) : u"<null>";
    self->m_messages.push_back(Utf8(captionText) + ": " + Utf8(messageText));
    self->m_types.push_back(type);
    return IDOK;
}

std::string WriteZaltor(const TempDir& dir, const std::string& name, const ZaltorFile& file)
{
    return dir.Write(name, BuildZaltorFile(file).bytes);
}

std::unique_ptr<LoadedEyedat> LoadEyedat(const std::string& path)
{
    auto loaded = std::make_unique<LoadedEyedat>();
    // The caller gets an object even on failure; opened stays false when either open fails.
    if (loaded->file.Open(Utf16(path).c_str())) loaded->opened = loaded->eyedat->Open(loaded->file, false);
    return loaded;
}

std::vector<ZaltorItemEntry> Items(const std::vector<std::string>& namesAndTypes)
{
    std::vector<ZaltorItemEntry> items;
    for (const std::string& text : namesAndTypes) {
        std::istringstream in(text);
        ZaltorItemEntry entry;
        in >> entry.name >> entry.type;
        items.push_back(entry);
    }
    return items;
}

ZaltorSegment SegmentOf(int32_t startField, int32_t stopField, std::vector<ZaltorRecord> records)
{
    // A single record is both front and back, so it gets both marks.
    if (!records.empty()) {
        records.front().Start();
        records.back().End();
    }
    return ZaltorSegment{startField, stopField, std::move(records)};
}

namespace {

void SetTimeFormatThroughClient(bool useNewTimeFormat)
{
    KivClient client;
    client->SetTimeFormat(useNewTimeFormat ? VARIANT_TRUE : VARIANT_FALSE);
}

}  // namespace

// The old format is read here, before the body changes it.
TimeFormatScope::TimeFormatScope(bool useNewTimeFormat) : m_previous(UseNewTimeFormat())
{
    SetTimeFormatThroughClient(useNewTimeFormat);
}

TimeFormatScope::~TimeFormatScope()
{
    SetTimeFormatThroughClient(m_previous);
}
