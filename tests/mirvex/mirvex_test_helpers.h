// What the Mirvex tests share: a folder for the files they write and a client that opens them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_client.h"
#include "mirvex_fixture_writer.h"
#include "temp_dir.h"

class MirvexTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The time format belongs to the whole module: leave it as every test expects to find it.
        client->SetTimeFormat(VARIANT_FALSE);
    }

    std::string Write(const MirvexPlan& plan) { return dir.Write("recording.eyd", BuildMirvexFile(plan).bytes); }
    std::string Write(const std::vector<uint8_t>& bytes) { return dir.Write("recording.eyd", bytes); }

    // The message of an open that must fail with E_FAIL.
    std::string OpenFailure(const std::string& path)
    {
        const OpenResult result = client.Open(path);
        EXPECT_EQ(result.hr, E_FAIL);
        return client.TakeLastError();
    }
    std::string OpenFailure(const MirvexPlan& plan) { return OpenFailure(Write(plan)); }
    std::string OpenFailure(const std::vector<uint8_t>& bytes) { return OpenFailure(Write(bytes)); }

    // Opens a file that must open.
    OpenResult OpenOk(const MirvexPlan& plan)
    {
        const OpenResult result = client.Open(Write(plan));
        EXPECT_EQ(result.hr, S_OK) << client.TakeLastError();
        return result;
    }

    // The message of a call that must fail with E_FAIL.
    std::string Failure(HRESULT hr)
    {
        EXPECT_EQ(hr, E_FAIL);
        return client.TakeLastError();
    }

    // Reads records until a read fails; the failure's message comes last.
    std::vector<std::vector<std::string>> ReadAll(std::string* finalMessage = nullptr)
    {
        std::vector<std::vector<std::string>> records;
        for (int i = 0; i < 1000; ++i) {
            ReadResult read = client.Read();
            if (FAILED(read.hr)) {
                if (finalMessage != nullptr) *finalMessage = client.TakeLastError();
                break;
            }
            EXPECT_EQ(read.itemCount, static_cast<LONG>(read.values.size()));
            records.push_back(read.values);
        }
        return records;
    }

    // A record read now, or its failure message prefixed with "failed: ".
    std::vector<std::string> ReadOne()
    {
        ReadResult read = client.Read();
        if (FAILED(read.hr)) return {"failed: " + client.TakeLastError()};
        return read.values;
    }

    TempDir dir;
    KivClient client;
};
