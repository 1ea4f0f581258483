// One recording opened for a read: the file object reached as every client reaches it (the
// registered server, or the module beside the package's own library), the file opened with the
// request's time format and rate, and closed again however the read ends.
#pragma once
#include <KIVFileLib2.h>

#include <functional>
#include <memory>

#include "client_failure.h"
#include "record_window.h"
#include "recording.h"
#include "recording_data.h"
#include "server_connection.h"

namespace kivr {

class FileSession {
public:
    // Throws kivclient::Failure when no file object can be made or the file cannot be opened.
    explicit FileSession(const Request& request);
    ~FileSession();
    FileSession(const FileSession&) = delete;
    FileSession& operator=(const FileSession&) = delete;

    kivclient::Recording& Recording() { return *m_recording; }
    // The request's window; a segment the file lacks is a usage failure.
    kivclient::Window Window(const Request& request);

private:
    kivclient::ServerConnection m_server;
    std::unique_ptr<kivclient::Recording> m_recording;
};

// The connection a session uses, for the read of the module's place.
kivclient::ModuleSearch PackageModuleSearch();

FailureData FailureDataOf(const kivclient::Failure& failure);

// Runs a read, turning what it throws into the outcome's failure, so that nothing is thrown
// past the package's entry points.
void Guarded(Outcome& outcome, const std::function<void()>& read);

}  // namespace kivr
