/*
 * Turns the text options of the bids command into typed values and has the dataset written from
 * them. The option values are taken first, so a wrong one is reported before the server is
 * connected or the file opened. Each helper returns false with an error text at the first bad
 * value. Once the recording is open, failures come as exceptions, which WriteDataset turns into a
 * message and an exit status.
 */
#include "bids_command.h"

#include <array>
#include <optional>
#include <string>

#include "bids_export.h"
#include "command_report.h"
#include "exit_status.h"
#include "option_values.h"
#include "output_file.h"
#include "server_link.h"
#include "utf_conversion.h"

namespace kivfile {
namespace {

constexpr LONG kLargestLong = 2147483647;

// "W,H": two numbers above 0, as PositiveNumberOption takes each.
bool NumberPairOption(const std::string& option, const std::string& text, const char* what,
                      std::array<double, 2>& pair, std::string& error)
{
    // Exactly one comma is accepted: \"0.5\" and \"1,2,3\" are refused here, while \"0.5,\" passes
    // and leaves its empty second half to PositiveNumberOption.
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
        error = option + " takes " + what + " as two numbers W,H, got '" + text + "'";
        return false;
    }
    // The second number is looked at only when the first is good, so error speaks of the first bad
    // one.
    return PositiveNumberOption(option, text.substr(0, comma), what, pair[0], error) &&
           PositiveNumberOption(option, text.substr(comma + 1), what, pair[1], error);
}

// The screen the stimuli were shown on, from the bids options. false with error set.
bool TakeScreenOptions(const BidsCommandOptions& options, kivclient::BidsOptions& bids, std::string& error)
{
    // Shared by both pair options. It is copied into bids only after both of its numbers were
    // taken, so a half-filled pair never gets there.
    std::array<double, 2> pair{};
    if (options.screenSize) {
        if (!NumberPairOption("--screen-size", *options.screenSize, "a width and height in metres", pair, error)) return false;
        bids.screenSize = pair;
    }
    if (options.screenResolution) {
        if (!NumberPairOption("--screen-resolution", *options.screenResolution, "a width and height in pixels", pair,
                              error)) {
            return false;
        }
        bids.screenResolution = pair;
    }
    if (options.screenDistance) {
        double distance = 0;
        if (!PositiveNumberOption("--screen-distance", *options.screenDistance, "a distance in metres", distance, error)) {
            return false;
        }
        bids.screenDistance = distance;
    }
    // Passed on without a check of its words here, unlike the datatype and the eye.
    bids.screenOrigin = options.screenOrigin;
    return true;
}

// The dataset's options and the open's, or the first option whose text is not one; error
// then says why.
bool TakeBidsValues(const BidsCommandOptions& options, kivclient::BidsOptions& bids, kivclient::OpenOptions& openOptions,
                    std::string& error)
{
    bids.outDir = options.out;
    bids.subject = options.subject;
    bids.task = options.task;
    bids.session = options.session;
    bids.datatype = options.datatype;
    // An option that was not given leaves its field in bids untouched, so the defaults of
    // BidsOptions hold.
    if (options.segment) {
        LONG number = 0;
        if (!WholeNumberOption("--segment", *options.segment, "a segment number", 1, kLargestLong, number, error)) return false;
        bids.segment = number;
    }
    if (options.eye) {
        std::string eye = *options.eye;
        if (!WordOption("--eye", eye, {"left", "right"}, error)) return false;
        bids.eye = eye;
    }
    if (!WordOption("--datatype", options.datatype, {"beh", "eeg", "ieeg", "nirs"}, error)) return false;
    if (!TakeScreenOptions(options, bids, error)) return false;
    bids.overwrite = options.overwrite;
    return OpenOptionsOf(options.timeFormat, options.rate, openOptions, error);
}

// Writes the dataset; the exit status, after saying why where it failed.
int WriteDataset(kivclient::Recording& recording, const kivclient::BidsOptions& bids, const std::string& file)
{
    try {
        kivclient::WriteBids(recording, bids);
    } catch (const kivclient::Failure& failure) {
        // A usage failure means the options do not suit this recording, so it is reported like a
        // bad option and not as a damaged file.
        if (failure.Kind() == kivclient::FailureKind::Usage) return UsageError("bids", kivutf::ToUtf8(failure.Context().reason));
        const std::u16string place = failure.Place();
        // The place is put between the file name and the reason only when there is one, which
        // avoids an empty \": \" in the message.
        return Report(kExitDamagedFile, file + ": " + (place.empty() ? std::string() : kivutf::ToUtf8(place) + ": ") +
                                            kivutf::ToUtf8(failure.Context().reason));
    } catch (const kivclient::OutputError& failure) {
        if (failure.kind() == kivclient::OutputError::Kind::Usage) return UsageError("bids", failure.what());
        // Only this case mentions --overwrite, as it is the one that the option can cure.
        if (failure.kind() == kivclient::OutputError::Kind::Exists) {
            return Report(kExitOutputFailed, std::string(failure.what()) + " (--overwrite replaces it); nothing was written");
        }
        return Report(kExitOutputFailed, std::string(failure.what()) + "; nothing was written");
    }
    return kExitSuccess;
}

}  // namespace

int RunBids(const CommonOptions& common, const BidsCommandOptions& options)
{
    kivclient::BidsOptions bids;
    kivclient::OpenOptions openOptions;
    std::string error;
    if (!TakeBidsValues(options, bids, openOptions, error)) return UsageError("bids", error);
    kivclient::ServerConnection server(KivfileModuleSearch());
    if (int status = Connect(server, common); status != kExitSuccess) return status;
    // Empty until OpenRecording fills it. It is declared after server and so destroyed before it.
    std::optional<kivclient::Recording> recording;
    if (int status = OpenRecording(server.file(), options.file, openOptions, recording); status != kExitSuccess) {
        return status;
    }
    // The status is kept instead of returned at once, so that the file is closed after a reported
    // failure as well as after success.
    const int status = WriteDataset(*recording, bids, options.file);
    server.file()->CloseFile();
    return status;
}

}  // namespace kivfile
