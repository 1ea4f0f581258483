// Small helpers the Vistrel tests share: writing a fixture into a test folder and the calls
// that KivClient does not wrap.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_client.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"

struct VideoInfo {
    HRESULT hr = E_FAIL;
    std::string isCsvFile;
    std::string videoFile;
    LONG startRecord = -1;

    bool operator==(const VideoInfo& o) const
    {
        return hr == o.hr && isCsvFile == o.isCsvFile && videoFile == o.videoFile && startRecord == o.startRecord;
    }
};

inline std::ostream& operator<<(std::ostream& out, const VideoInfo& v)
{
    return out << "{hr " << std::hex << v.hr << std::dec << ", " << v.isCsvFile << ", \"" << v.videoFile << "\", "
               << v.startRecord << "}";
}

inline VideoInfo GetVideo(KivClient& client)
{
    VideoInfo info;
    VARIANT_BOOL isCsv = 7;
    Bstr path;
    info.hr = client->GetVideoFileInfo(&isCsv, path.out(), &info.startRecord);
    info.isCsvFile = isCsv == VARIANT_TRUE ? "true" : (isCsv == VARIANT_FALSE ? "false" : "?");
    info.videoFile = path.utf8();
    return info;
}

struct TimeSearch {
    HRESULT hr = E_FAIL;
    LONG videoField = -99;
};

inline TimeSearch FindByTime(KivClient& client, LONG segment, LONG msecs)
{
    TimeSearch search;
    search.hr = client->FindRecordByTime(segment, msecs, &search.videoField);
    return search;
}

// Writes the fixture as "data.csv" in dir and returns its path.
inline std::string WriteCsv(const TempDir& dir, const std::string& text, const std::string& name = "data.csv")
{
    return dir.Write(name, text);
}

// Reads records until a read fails; returns the rendered values of each.
inline std::vector<std::vector<std::string>> ReadAll(KivClient& client)
{
    std::vector<std::vector<std::string>> records;
    for (;;) {
        ReadResult r = client.Read();
        if (r.hr != S_OK) break;
        records.push_back(r.values);
    }
    return records;
}
