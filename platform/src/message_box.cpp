// Without a desktop, a message box writes its caption and text to standard error; a test
// may install a handler that captures them instead.
#include <cstdio>
#include <mutex>
#include <string>

#include "kiv_platform_ext.h"
#include "winnls.h"
#include "winuser.h"

namespace {

// Passes a message box to the installed handler and returns its answer, or else prints caption and
// text on standard error and answers IDOK. The handler and its context form a pair under one lock,
// set together and copied together.
std::mutex g_handlerLock;
KivMessageBoxHandler g_handler = nullptr;
void* g_handlerContext = nullptr;

std::string ToUtf8(LPCWSTR text)
{
    if (text == nullptr) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating zero: "abc" gives 4 and is cut back to 3 below, 1 is an
    // empty text and 0 a failed conversion.
    if (size <= 1) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

}  // namespace

EXTERN_C void KivPlatformSetMessageBoxHandler(KivMessageBoxHandler handler, void* context)
{
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handler = handler;
    g_handlerContext = context;
}

EXTERN_C int MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    KivMessageBoxHandler handler;
    void* context;
    {
        // Held for the copy only, so that a handler may install another without waiting for a lock
        // its own thread holds.
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
        context = g_handlerContext;
    }
    if (handler != nullptr) return handler(context, lpText, lpCaption, uType);
    const std::string caption = lpCaption != nullptr ? ToUtf8(lpCaption) : std::string("Error");
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), ToUtf8(lpText).c_str());
    std::fflush(stderr);
    return IDOK;
}
