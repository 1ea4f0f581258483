#include "file_session.h"

#include <kiv_platform_ext.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace kivr {
namespace {

// The Zaltor reader gives some of its reasons as message boxes rather than as the last-error
// text: they are collected here, instead of being written on R's standard error, and become the
// reason of a failure that has no other. R calls the package from one thread only.
std::vector<std::u16string> g_messageBoxes;

int CollectMessageBox(void*, LPCWSTR text, LPCWSTR, UINT)
{
    try {
        g_messageBoxes.push_back(text != nullptr ? std::u16string(text) : std::u16string());
    } catch (...) {
        // A message that cannot be kept is lost; the call's HRESULT still reports the failure.
    }
    return IDOK;
}

std::u16string TakeMessageBoxes()
{
    std::u16string out;
    for (const std::u16string& text : g_messageBoxes) {
        if (text.empty()) continue;
        if (!out.empty()) out += u'\n';
        out += text;
    }
    g_messageBoxes.clear();
    return out;
}

kivclient::Failure ConnectionFailure(const std::string& path, const std::string& why)
{
    kivclient::FailureContext context;
    context.path = kivclient::Utf16(path);
    context.operation = "CoCreateInstance";
    context.reason = kivclient::Utf16(why);
    return kivclient::Failure(kivclient::FailureKind::Library, std::move(context));
}

const char* ConditionOf(kivclient::FailureKind kind)
{
    switch (kind) {
    case kivclient::FailureKind::Usage: return "kivfile_usage";
    case kivclient::FailureKind::Missing: return "kivfile_not_found";
    case kivclient::FailureKind::Directory: return "kivfile_is_folder";
    case kivclient::FailureKind::NoPermission: return "kivfile_not_permitted";
    case kivclient::FailureKind::Damaged: return "kivfile_damaged";
    case kivclient::FailureKind::Unopenable:
    case kivclient::FailureKind::Library: return "kivfile_error";
    }
    return "kivfile_error";
}

FailureData Plain(const std::string& kind, const std::string& message)
{
    FailureData data;
    data.kind = kind;
    data.message = message;
    data.reason = message;
    return data;
}

}  // namespace

kivclient::ModuleSearch PackageModuleSearch()
{
    kivclient::ModuleSearch search;
    // The package's library and the module lie together in the installed package's libs folder.
    search.libraryFolder = ".";
    search.namingOption = "the argument module";
    return search;
}

FileSession::FileSession(const Request& request) : m_server(PackageModuleSearch())
{
    static const bool handlerInstalled = [] {
        KivPlatformSetMessageBoxHandler(CollectMessageBox, nullptr);
        return true;
    }();
    (void)handlerInstalled;
    TakeMessageBoxes();
    if (!m_server.Connect(request.module)) throw ConnectionFailure(request.path, m_server.error());
    kivclient::OpenOptions open;
    open.newTimeFormat = request.newTimeFormat;
    open.rate = request.rate;
    m_recording = std::make_unique<kivclient::Recording>(m_server.file(), kivclient::Utf16(request.path), open,
                                                         [] { return TakeMessageBoxes(); });
}

FileSession::~FileSession()
{
    // Only an opened file is closed; the connection then releases the object and the module.
    if (m_recording) m_server.file()->CloseFile();
    TakeMessageBoxes();
}

kivclient::Window FileSession::Window(const Request& request)
{
    kivclient::Window window;
    window.segment = request.segment;
    window.startMs = request.fromMs;
    window.endMs = request.toMs;
    const LONG count = m_recording->SegmentCount();
    if (window.segment && *window.segment > count) {
        kivclient::FailUsage(m_recording->Path(), "kiv_read",
                             kivclient::Utf16("segment takes a segment of the file, from 1 to " + std::to_string(count) +
                                              ", got " + std::to_string(*window.segment)));
    }
    return window;
}

FailureData FailureDataOf(const kivclient::Failure& failure)
{
    const kivclient::FailureContext& context = failure.Context();
    FailureData data;
    data.kind = ConditionOf(failure.Kind());
    data.message = failure.what();
    data.path = kivclient::Utf8(context.path);
    data.operation = context.operation;
    data.segment = context.segment;
    data.record = context.record;
    data.overtime = context.overtime;
    data.hresult = static_cast<uint32_t>(context.hresult);
    data.reason = kivclient::Utf8(context.reason);
    return data;
}

void Guarded(Outcome& outcome, const std::function<void()>& read)
{
    try {
        read();
    } catch (const kivclient::Failure& failure) {
        outcome.failure = FailureDataOf(failure);
    } catch (const std::bad_alloc&) {
        outcome.failure = Plain("kivfile_error", "out of memory");
    } catch (const std::exception& error) {
        outcome.failure = Plain("kivfile_error", error.what());
    }
}

}  // namespace kivr
