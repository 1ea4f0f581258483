// Writes the seed corpora of the fuzz targets with our own fixture writers:
//   kiv_fuzz_seeds OUT_FOLDER SERVER_SCRIPT...
#include <kiv_registrar.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fixture_plans.h"
#include "fuzz_shared.h"
#include "lossy_recordings.h"
#include "mirvex_fixture_writer.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_recordings.h"

namespace {

// The call script that the file targets read from an input's last 8 bytes.
const std::vector<uint8_t> kScript = {0x02, 0x13, 0x40, 0x51, 0x66, 0x97, 0x88, 0x1A};

void Write(const std::string& folder, const std::string& name, std::vector<uint8_t> bytes, bool withScript)
{
    ::mkdir(folder.c_str(), 0755);
    if (withScript) bytes.insert(bytes.end(), kScript.begin(), kScript.end());
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kiv_fuzz_seeds OUT_FOLDER [SERVER_SCRIPT...]\n");
        return 2;
    }
    const std::string out = argv[1];
    ::mkdir(out.c_str(), 0755);
    MirvexPlan lineFeeds = BinocularRecording();
    lineFeeds.lineEnd = "\n";
    VistrelLayout layout{true, true};
    std::vector<VistrelSample> samples = VistrelWriter::Recording(20, 100);
    samples[2].videoPath = "C:\\scene\\run.avi";
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"mono.dat", BuildMirvexFile(MonocularRecording()).bytes},
        {"bino.dat", BuildMirvexFile(lineFeeds).bytes},
        {"mono.eyd", BuildZaltorFile(ZaltorRecording(false)).bytes},
        {"bino.ehd", BuildZaltorFile(ZaltorRecording(true)).bytes},
        {"scene.csv", Bytes(VistrelWriter(layout).CrLf().Header().Samples(samples).Line("").Text())},
    };
    // Two segments of a few hundred records with a loss each: the run reader's seed, long
    // enough that reading on refills the read-ahead buffer.
    MirvexPlan longer = MonocularRecording();
    for (MirvexSegment& segment : longer.segments) {
        const std::vector<MirvexRecord> model = segment.records;
        for (size_t i = 0; segment.records.size() < 250; ++i) segment.records.push_back(model[i % model.size()]);
        segment.stopTime = segment.startTime + 300;
    }
    const std::vector<uint8_t> longerBytes = BuildMirvexFile(longer).bytes;
    for (uint8_t choice : {0x00, 0x01, 0x23, 0x55, 0x0A}) {
        std::vector<uint8_t> input = longerBytes;
        input.push_back(choice);
        Write(out + "/fuzz_mirvex_runs", "longer" + std::to_string(choice) + ".dat", input, false);
    }
    for (const auto& file : files) {
        const std::string& name = file.first;
        const std::string target = name.find(".dat") != std::string::npos   ? "fuzz_mirvex"
                                   : name.find(".csv") != std::string::npos ? "fuzz_vistrel"
                                                                            : "fuzz_zaltor";
        Write(out + "/" + target, name, file.second, false);
        Write(out + "/" + target, name + ".script", file.second, true);
        if (target == "fuzz_mirvex") {
            std::vector<uint8_t> input = file.second;
            input.push_back(0x01);
            Write(out + "/fuzz_mirvex_runs", name, input, false);
        }
        // The bulk target's last byte: bit 0 names the file ".csv", the rest choose the run.
        const uint8_t csv = target == "fuzz_vistrel" ? 0x01 : 0x00;
        for (uint8_t choice : {0x00, 0x2A, 0x4C, 0x96}) {
            std::vector<uint8_t> input = file.second;
            input.push_back(static_cast<uint8_t>((choice & 0xFE) | csv));
            Write(out + "/fuzz_bulk", std::to_string(choice) + "_" + name, input, false);
        }
    }
    // The analysis target's last byte: bit 0 names the file ".csv", the rest choose the read.
    VistrelWriter jumpy({true, true});
    jumpy.Header().Samples(JumpyVistrel());
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> lossy = {
        {"lossy.eyd", BuildZaltorFile(LossyZaltor(true)).bytes},
        {"lossy.dat", BuildMirvexFile(LossyMirvex()).bytes},
        {"lossy.csv", Bytes(jumpy.Text())},
    };
    for (const auto& file : lossy) {
        const uint8_t csv = file.first.find(".csv") != std::string::npos ? 0x01 : 0x00;
        for (uint8_t choice : {0x00, 0x2E, 0x4A, 0x66}) {
            std::vector<uint8_t> input = file.second;
            input.push_back(static_cast<uint8_t>((choice & 0xFE) | csv));
            Write(out + "/fuzz_analysis", std::to_string(choice) + "_" + file.first, input, false);
        }
    }
    // Plans of the structure-aware targets: the recordings of one eye and of both.
    for (bool binocular : {false, true}) {
        const std::string name = binocular ? "plan_bino" : "plan_mono";
        ZaltorPlan zaltor = ZaltorStartPlan(binocular);
        Write(out + "/fuzz_zaltor", name, EncodePlan(zaltor), false);
        MirvexFuzzPlan mirvex = MirvexStartPlan(binocular);
        Write(out + "/fuzz_mirvex", name, EncodePlan(mirvex), false);
    }

    // Detection inputs begin with the file's name (its length less one, then its characters):
    // each file under its own name, and under names that test the ".csv" rule.
    const auto detection = [&](const std::string& fileName, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> input = {static_cast<uint8_t>(fileName.size() - 1)};
        input.insert(input.end(), fileName.begin(), fileName.end());
        input.insert(input.end(), bytes.begin(), bytes.end());
        std::string seedName = fileName;
        for (char& c : seedName) c = c == '.' ? '_' : c;
        Write(out + "/fuzz_detection", seedName, input, true);
    };
    for (const auto& file : files) detection(file.first, file.second);
    detection("SCENE.CsV", files[4].second);
    detection("mono.csv", files[0].second);
    detection("csv", files[2].second);
    detection("a.c", files[4].second);
    detection("scene.csvx", files[4].second);

    // The server's own scripts seed the registrar, and the store they leave seeds the store target.
    const std::string store = UsePrivateRegistry();
    std::remove(store.c_str());
    for (int i = 2; i < argc; ++i) {
        const std::vector<uint8_t> script = ReadFile(argv[i]);
        Write(out + "/fuzz_registrar", "script" + std::to_string(i - 1) + ".rgs", script, false);
        const std::u16string text = WidenUtf8(script.data(), script.size());
        const KivRegistrarReplacement replacements[] = {{u"MODULE", u"/opt/kiv/KIVFileLib2.so"},
                                                        {u"APPID", u"{68F1D6B7-551D-469D-B200-4086179159C5}"}};
        KivRegistrarRunScript(text.c_str(), TRUE, replacements, 2);
    }
    Write(out + "/fuzz_registry_store", "store.txt", ReadFile(store), false);
    std::remove(store.c_str());
    return 0;
}
