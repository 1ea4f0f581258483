// cmake --install of this build into a temporary folder, then a client project of its own
// (tests/tools/install_client) configured with find_package(KIVFileLib2) against that folder
// alone, built, and run on the bundled samples: early bound, late bound, and the installed
// kivfile, also once the installed server is registered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"
#include "temp_dir.h"

namespace {

const std::string kExamples = KIV_EXAMPLES_DIR;

class InstallTest : public ::testing::Test {
protected:
    // Runs a step that must succeed; its output is shown when it does not.
    ProgramResult Step(const std::string& program, const std::vector<std::string>& args)
    {
        ProgramResult run = RunProgram(program, args, m_environment);
        EXPECT_EQ(run.status, 0) << program << " " << ::testing::PrintToString(args) << "\n" << run.out << run.err;
        return run;
    }

    TempDir m_dir;
    // A registry of the test's own; the module named by no variable.
    std::vector<std::pair<std::string, std::string>> m_environment = {{"KIV_REGISTRY_FILE", m_dir.File("registry")},
                                                                      {"KIVFILELIB2_MODULE", ""}};
};

TEST_F(InstallTest, AClientBuildsAndRunsAgainstAnInstalledCopy)
{
    const std::string prefix = m_dir.File("prefix");
    const std::string build = m_dir.File("client-build");
    Step(KIV_CMAKE, {"--install", KIV_BUILD_DIR, "--prefix", prefix, "--component", "KIVFileLib2"});
    for (const char* installed : {"bin/kivfile", "bin/kivregsvr", "include/KIVFileLib2/KIVFileLib2.h",
                                  "include/KIVFileLib2/platform/windows.h", "lib/cmake/KIVFileLib2/KIVFileLib2Config.cmake",
                                  "lib/cmake/KIVFileLib2/KIVFileLib2ConfigVersion.cmake", "lib/" KIV_MODULE_FILE_NAME,
                                  "lib/" KIV_PLATFORM_FILE_NAME}) {
        EXPECT_TRUE(std::filesystem::exists(prefix + "/" + installed)) << installed;
    }

    // The client is built by the compiler of this build, whose sanitizer runtime the library uses.
    Step(KIV_CMAKE, {"-S", KIV_CLIENT_SOURCE_DIR, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
                     "-DCMAKE_CXX_COMPILER=" KIV_CLIENT_CXX_COMPILER, "-DCMAKE_CXX_FLAGS=" KIV_CLIENT_CXX_FLAGS,
                     "-DCMAKE_EXE_LINKER_FLAGS=" KIV_CLIENT_CXX_FLAGS});
    Step(KIV_CMAKE, {"--build", build});

    EXPECT_EQ(Step(build + "/early_bound", {kExamples + "/zaltor_monocular.eyd"}).out,
              "2 segments, 12 items, 0 overtimes\n"
              "segment = 1\n"
              "video_field_# = 1\n"
              "time =  0:00:10.000\n"
              "total_secs = 10\n"
              "pupil_recogn = -1\n"
              "CR_recogn = -1\n"
              "overtime_count = 0\n"
              "horz_gaze_coord = 127.7\n"
              "vert_gaze_coord = 96.4\n"
              "pupil_diam = 412\n"
              "XDAT = 17\n"
              "mark_value = 1\n");
    EXPECT_EQ(Step(build + "/late_bound", {kExamples + "/mirvex_binocular.eyd"}).out,
              "2 segments, 22 items, 1 overtimes\n"
              "segment 1: 12 records from 5 s to 5.25 s\n"
              "segment 2: 10 records from 20 s to 20.1667 s\n");
    const ProgramResult missing = RunProgram(build + "/late_bound", {m_dir.File("missing.csv")}, m_environment);
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "cannot open " + m_dir.File("missing.csv") + ": Cannot open the file. Make sure it exists\n");

    // The installed kivfile finds the installed module beside it, and the registered server
    // once kivregsvr has registered that module; both give what the build tree's kivfile gives.
    const std::string kivfile = prefix + "/bin/kivfile";
    const std::vector<std::string> info = {"info", kExamples + "/vistrel_scene.csv"};
    const std::string expected = Step(KIVFILE_PROGRAM, info).out;
    EXPECT_EQ(Step(kivfile, info).out, expected);
    Step(prefix + "/bin/kivregsvr", {"/s", prefix + "/lib/" KIV_MODULE_FILE_NAME});
    EXPECT_EQ(Step(kivfile, info).out, expected);
    EXPECT_EQ(Step(kivfile, {"export", kExamples + "/vistrel_scene.csv", "--to", "30"}).out,
              "sample,time_secs,frame,time_stamp,horz_gaze_coord,vert_gaze_coord,pupil_diam,pupil_pos_horz,"
              "pupil_pos_vert,cr_pos_horz,cr_pos_vert,pupil_recogn,CR_recogn,mouseX,mouseY\r\n"
              "1,120,3600,00:02:00:00,159.75,120.5,36.5,317.75,236.5,312.5,241.75,true,true,400,300\r\n");
}

}  // namespace
