// What a file tells of itself: its header record, its items, its segments and its overtime
// entries; and which module serves the package.
#include "file_session.h"
#include "header_text.h"

namespace kivr {
namespace {

HeaderData HeaderOf(const kivclient::HeaderText& h)
{
    HeaderData out;
    out.eyedat_file_name = h.eyedat_file_name;
    out.version = h.version;
    out.system_type = h.system_type;
    out.monocular_or_binocular = h.monocular_or_binocular;
    out.eyd_or_ehd = h.eyd_or_ehd;
    out.update_rate = h.update_rate;
    out.distance_units = h.distance_units;
    out.angle_units = h.angle_units;
    out.user_description = h.user_description;
    out.creation_time = h.creation_time;
    out.number_of_segments = h.number_of_segments;
    out.number_of_overtimes = h.number_of_overtimes;
    return out;
}

}  // namespace

FileData ReadFile(const Request& request)
{
    FileData data;
    Guarded(data, [&] {
        // The session lives inside the lambda, so when a step below throws, its destructor has
        // closed the file before Guarded records the failure.
        FileSession session(request);
        kivclient::Recording& recording = session.Recording();
        kivclient::HeaderText header;
        // No try block stands here, so a Failure thrown for the header or the items ends the whole
        // read, even with keep.
        if (const HRESULT hr = kivclient::ReadHeader(recording.File(), header); FAILED(hr)) {
            recording.Fail("GetFileInfo", hr);
        }
        data.header = HeaderOf(header);
        for (const std::u16string& item : recording.Items()) data.items.push_back(kivclient::Utf8(item));
        // An entry that cannot be read ends its list: with keep, the entries before it are given.
        try {
            // Segments are numbered from 1, so a count of 3 reads 1, 2 and 3, and a count of 0
            // reads none.
            for (LONG s = 1; s <= recording.SegmentCount(); ++s) {
                const kivclient::SegmentInfo info = recording.Segment(s);
                data.segments.push_back({info.segment, info.numberDataRecords, info.startTime, info.stopTime,
                                         info.startVideoAnnotationCount, info.startVideoAnnotationCountRightEye});
            }
        } catch (const kivclient::Failure& failure) {
            // Without keep the rethrow reaches Guarded, and the R side then gives NULL as the
            // value. Only a Failure can be kept: running out of memory passes this handler by in
            // either case.
            if (!request.keep) throw;
            data.damage.push_back(FailureDataOf(failure));
        }
        // A try block of its own lets the overtime entries be read after a damaged segment, so
        // damage can hold one entry from each list.
        try {
            for (LONG n = 1; n <= recording.OvertimeCount(); ++n) {
                const kivclient::OvertimeInfo info = recording.Overtime(n);
                data.overtimes.push_back(
                    {info.overtimeNo, info.overtimeCount, info.segment, info.videoFieldCount, info.fileFieldCount});
            }
        } catch (const kivclient::Failure& failure) {
            if (!request.keep) throw;
            data.damage.push_back(FailureDataOf(failure));
        }
    });
    return data;
}

ModuleData FindModule(const std::string& module)
{
    ModuleData data;
    Guarded(data, [&] {
        kivclient::ServerConnection server(PackageModuleSearch());
        // Connect reports trouble by its return value, which becomes a Failure here so that
        // Guarded can record it. The context gets no path, as no file is involved.
        if (!server.Connect(module)) {
            kivclient::FailureContext context;
            context.operation = "CoCreateInstance";
            context.reason = kivclient::Utf16(server.error());
            throw kivclient::Failure(kivclient::FailureKind::Library, std::move(context));
        }
        data.source = server.source();
    });
    return data;
}

}  // namespace kivr
