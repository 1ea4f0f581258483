// What kivfile writes, and what it refuses to write: an output never the input, never through a
// link or into a FIFO or device, never half a file under the final name (an interrupted export
// leaves the old file as it was), a BIDS run that fails or meets a planted link leaves the tree
// and everything outside it as they were, and help that cannot be written is a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fifo_guard.h"
#include "program_run.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_fixture_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

enum Status { kSuccess = 0, kUsage = 2, kDamaged = 4, kOutputFailed = 5 };

const std::string kExamples = KIV_EXAMPLES_DIR;

std::string Text(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every entry below folder (links not followed) with what it is: a file's content, a link's
// target, "folder" or "fifo".
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "folder";
        } else if (fs::is_fifo(status)) {
            entries[name] = "fifo";
        } else {
            entries[name] = Text(entry.path().string());
        }
    }
    return entries;
}

// kivfile started without waiting, its standard output to stdoutPath, standard error discarded.
pid_t Start(const std::vector<std::string>& args, const std::string& folder, const std::string& stdoutPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all = {KIVFILE_PROGRAM, "--module", KIVFILE_MODULE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string here = fs::current_path().string();
    fs::current_path(folder);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, KIVFILE_PROGRAM, &actions, nullptr, argv.data(), environ);
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(result, 0);
    return pid;
}

int Wait(pid_t pid, bool& signalled)
{
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    signalled = WIFSIGNALED(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
}

// The names in folder that are a writer's temporary files.
std::vector<std::string> Temporaries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".part-") != std::string::npos) names.push_back(entry.path().string());
    }
    return names;
}

class OutputsTest : public ::testing::Test {
protected:
    ProgramResult Kivfile(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"--module", KIVFILE_MODULE_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(KIVFILE_PROGRAM, all, {{"KIV_REGISTRY_FILE", m_dir.File("registry")}}, m_dir.Path());
    }
    std::string Sample(const char* name) { return kExamples + "/" + name; }

    TempDir m_dir;
};

// -o naming the input (by its name, a link, a hard link) is a usage error and the recording
// stays whole; a link, FIFO, device or folder at the output's name is refused at once without
// being opened, and whatever the link points to is unchanged.
TEST_F(OutputsTest, ExportRefusesOutputsThatWouldHarm)
{
    const std::string recording = m_dir.Write("scene.csv", Text(Sample("vistrel_scene.csv")));
    const std::string original = Text(recording);
    const std::string outside = m_dir.Write("outside.txt", std::string("keep me\n"));
    ASSERT_EQ(link(recording.c_str(), m_dir.File("hard.csv").c_str()), 0);
    fs::create_symlink("scene.csv", m_dir.File("soft.csv"));
    fs::create_symlink("outside.txt", m_dir.File("elsewhere.csv"));
    fs::create_symlink("missing.txt", m_dir.File("dangling.csv"));
    fs::create_directory(m_dir.File("folder.csv"));
    ASSERT_TRUE(MakeFifo(m_dir.File("pipe.csv")));
    struct Case {
        std::string output;
        int status;
        std::string err;  // the start of standard error
    };
    const Case cases[] = {
        {"scene.csv", kUsage, "kivfile COMMAND: scene.csv: is the input file"},
        {"./scene.csv", kUsage, "kivfile COMMAND: ./scene.csv: is the input file"},
        {"hard.csv", kUsage, "kivfile COMMAND: hard.csv: is the input file"},
        {"soft.csv", kUsage, "kivfile COMMAND: soft.csv: is the input file (through a link)"},
        {"elsewhere.csv", kOutputFailed, "kivfile: elsewhere.csv: is a symbolic link"},
        {"dangling.csv", kOutputFailed, "kivfile: dangling.csv: is a symbolic link"},
        {"folder.csv", kOutputFailed, "kivfile: folder.csv: is a folder"},
        {"pipe.csv", kOutputFailed, "kivfile: pipe.csv: is not a regular file"},
        {"/dev/null", kOutputFailed, "kivfile: /dev/null: is not a regular file"},
        {"", kUsage, "kivfile COMMAND: the output file's name is empty"},
        {"trailing/", kOutputFailed, "kivfile: trailing/: names a folder"},
    };
    for (const char* command : {"export", "events"}) {
        for (const Case& c : cases) {
            ProgramResult run;
            EXPECT_TRUE(FinishesWithoutAWriter(m_dir.File("pipe.csv"), [&] {
                run = Kivfile({command, "scene.csv", "-o", c.output});
            })) << c.output << ": kivfile waited on the FIFO";
            std::string err = c.err;
            if (err.find("COMMAND") != std::string::npos) err.replace(err.find("COMMAND"), 7, command);
            EXPECT_EQ(run.status, c.status) << command << " -o " << c.output << ": " << run.err;
            EXPECT_EQ(run.err.substr(0, err.size()), err) << command << " -o " << c.output;
        }
    }
    EXPECT_EQ(Text(recording), original);
    EXPECT_EQ(Text(outside), "keep me\n");
    EXPECT_FALSE(fs::exists(m_dir.File("missing.txt")));
    EXPECT_TRUE(fs::is_fifo(m_dir.File("pipe.csv")));
    EXPECT_EQ(Temporaries(m_dir.Path()), std::vector<std::string>{});
}

// An export interrupted by SIGINT or SIGTERM leaves nothing under the output's name, or the file
// that was there as it was, and no temporary file; a completed one replaces it.
TEST_F(OutputsTest, AnInterruptedExportLeavesNoFileUnderTheName)
{
    m_dir.Write("long.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(2000000, 1)).Text());
    for (const int signal : {SIGINT, SIGTERM}) {
        for (const bool existing : {false, true}) {
            const std::string out = m_dir.File("out.csv.gz");
            fs::remove(out);
            if (existing) m_dir.Write("out.csv.gz", std::string("the good file of an earlier run\n"));
            const pid_t pid = Start({"export", "long.csv", "-o", "out.csv.gz"}, m_dir.Path(), m_dir.File("stdout"));
            // Interrupted once the temporary file has data, long before the read can end.
            bool writing = false;
            for (int i = 0; i < 20000 && !writing; ++i) {
                for (const std::string& name : Temporaries(m_dir.Path())) writing = writing || fs::file_size(name) > 0;
                if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(writing) << "the export never wrote";
            kill(pid, signal);
            bool signalled = false;
            EXPECT_EQ(Wait(pid, signalled), signal);
            EXPECT_TRUE(signalled) << "ends as the signal ends it";
            if (existing) {
                EXPECT_EQ(Text(out), "the good file of an earlier run\n");
            } else {
                EXPECT_FALSE(fs::exists(out));
            }
            EXPECT_EQ(Temporaries(m_dir.Path()), std::vector<std::string>{});
        }
    }
}

// A BIDS run interrupted while it reads leaves nothing: no file, no temporary, no folder it made.
TEST_F(OutputsTest, AnInterruptedBidsRunLeavesNothing)
{
    m_dir.Write("long.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(2000000, 1)).Text());
    for (const int signal : {SIGINT, SIGTERM}) {
        const pid_t pid = Start({"bids", "long.csv", "--out", "new/dataset", "--subject", "s1", "--task", "t1", "--eye",
                                 "left"},
                                m_dir.Path(), m_dir.File("stdout"));
        // The description is staged before the recording is read.
        bool staged = false;
        for (int i = 0; i < 20000 && !staged; ++i) {
            staged = fs::exists(m_dir.File("new/dataset")) && !Temporaries(m_dir.File("new/dataset")).empty();
            if (!staged) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(staged) << "the run never staged a file";
        kill(pid, signal);
        bool signalled = false;
        EXPECT_EQ(Wait(pid, signalled), signal);
        EXPECT_TRUE(signalled);
        EXPECT_FALSE(fs::exists(m_dir.File("new"))) << "signal " << signal;
        fs::remove_all(m_dir.File("new"));
    }
}

// Output that fails stops the read at once: the export of a long recording into a full device
// writes at most a few buffers before it gives up, and says how far it came.
TEST_F(OutputsTest, AFailedOutputStopsTheRead)
{
    m_dir.Write("long.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(200000, 1)).Text());
    const ProgramResult run = RunProgram("/bin/sh", {"-c", std::string(KIVFILE_PROGRAM) + " --module " +
                                                               KIVFILE_MODULE_PATH + " export long.csv >/dev/full"},
                                         {}, m_dir.Path());
    EXPECT_EQ(run.status, kOutputFailed);
    const std::string start = "kivfile: standard output: cannot write: No space left on device (stopped after ";
    ASSERT_EQ(run.err.substr(0, start.size()), start) << run.err;
    const long records = std::stol(run.err.substr(start.size()));
    EXPECT_LT(records, 10000) << run.err;
}

// Help is output too: when standard output cannot take it, the status says so.
TEST_F(OutputsTest, HelpThatCannotBeWrittenFails)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--help"}, {"-h"}, {"info", "--help"}, {"export", "--help"}, {"events", "--help"}, {"bids", "--help"},
    };
    for (const auto& args : cases) {
        const pid_t toFull = Start(args, m_dir.Path(), "/dev/full");
        bool signalled = false;
        EXPECT_EQ(Wait(toFull, signalled), kOutputFailed) << ::testing::PrintToString(args);
        const pid_t toFile = Start(args, m_dir.Path(), m_dir.File("help.txt"));
        EXPECT_EQ(Wait(toFile, signalled), kSuccess) << ::testing::PrintToString(args);
        EXPECT_NE(Text(m_dir.File("help.txt")).find("Usage:"), std::string::npos);
    }
}

// A plant in the output tree, and what kivfile bids then says.
struct Plant {
    const char* what;
    std::function<void(const std::string& root, const std::string& outside)> plant;
    int status;
    std::string err;  // a part of standard error
};

// Each link and special file planted in the dataset's tree is refused before anything is put
// in place: nothing outside the tree changes, nothing of the run is left in it, nothing hangs.
TEST_F(OutputsTest, BidsNeverWritesThroughAPlantedLinkOrSpecialFile)
{
    const std::string stem = "sub-s1/beh/sub-s1_task-t1_recording-eye1";
    const Plant plants[] = {
        {"a link at a sidecar's name",
         [&](const std::string& root, const std::string& outside) {
             fs::create_directories(root + "/sub-s1/beh");
             fs::create_symlink(outside + "/victim.json", root + "/" + stem + "_physio.json");
         },
         kOutputFailed, "_physio.json: is a symbolic link"},
        {"a link at .bidsignore",
         [&](const std::string& root, const std::string& outside) {
             fs::create_symlink(outside + "/victim.json", root + "/.bidsignore");
         },
         kOutputFailed, ".bidsignore: is a symbolic link"},
        {".bidsignore linked to a device that never ends",
         [&](const std::string& root, const std::string&) { fs::create_symlink("/dev/zero", root + "/.bidsignore"); },
         kOutputFailed, ".bidsignore: is a symbolic link"},
        {"a FIFO at .bidsignore",
         [&](const std::string& root, const std::string&) { MakeFifo(root + "/.bidsignore"); }, kOutputFailed,
         ".bidsignore: is not a regular file"},
        {"a .bidsignore larger than is read",
         [&](const std::string& root, const std::string&) {
             std::FILE* big = std::fopen((root + "/.bidsignore").c_str(), "wb");
             std::fseek(big, (1 << 20) + 1, SEEK_SET);
             std::fputc('\n', big);
             std::fclose(big);
         },
         kOutputFailed, ".bidsignore: is larger than 1048576 bytes"},
        {"a dangling dataset_description.json",
         [&](const std::string& root, const std::string& outside) {
             fs::create_symlink(outside + "/made.json", root + "/dataset_description.json");
         },
         kOutputFailed, "dataset_description.json: is a symbolic link"},
        {"the subject's folder linked elsewhere",
         [&](const std::string& root, const std::string& outside) {
             fs::create_directory_symlink(outside, root + "/sub-s1");
         },
         kOutputFailed, "sub-s1: is a symbolic link or not a folder"},
        {"the datatype folder linked elsewhere",
         [&](const std::string& root, const std::string& outside) {
             fs::create_directories(root + "/sub-s1");
             fs::create_directory_symlink(outside, root + "/sub-s1/beh");
         },
         kOutputFailed, "beh: is a symbolic link or not a folder"},
        {"a FIFO at a physio file's name",
         [&](const std::string& root, const std::string&) {
             fs::create_directories(root + "/sub-s1/beh");
             MakeFifo(root + "/" + stem + "_physio.tsv.gz");
         },
         kOutputFailed, "_physio.tsv.gz: is not a regular file"},
        {"a link to the recording at a physio file's name",
         [&](const std::string& root, const std::string& outside) {
             fs::create_directories(root + "/sub-s1/beh");
             fs::create_symlink(outside + "/recording.csv", root + "/" + stem + "_physio.tsv.gz");
         },
         kUsage, "_physio.tsv.gz: is the input file (through a link)"},
    };
    int index = 0;
    for (const Plant& p : plants) {
        const std::string root = m_dir.File("dataset" + std::to_string(index));
        const std::string outside = m_dir.File("outside" + std::to_string(index++));
        fs::create_directories(root);
        fs::create_directories(outside);
        m_dir.Write("outside" + std::to_string(index - 1) + "/victim.json", std::string("{\"mine\": true}\n"));
        m_dir.Write("outside" + std::to_string(index - 1) + "/recording.csv", Text(Sample("vistrel_scene.csv")));
        p.plant(root, outside);
        const auto rootBefore = Snapshot(root);
        const auto outsideBefore = Snapshot(outside);
        ProgramResult run;
        const std::string fifo = fs::is_fifo(root + "/.bidsignore") ? root + "/.bidsignore" : root + "/" + stem + "_physio.tsv.gz";
        EXPECT_TRUE(FinishesWithoutAWriter(fifo, [&] {
            run = Kivfile({"bids", outside + "/recording.csv", "--out", root, "--subject", "s1", "--task", "t1", "--eye",
                           "left"});
        })) << p.what << ": kivfile waited";
        EXPECT_EQ(run.status, p.status) << p.what << ": " << run.err;
        EXPECT_NE(run.err.find(p.err), std::string::npos) << p.what << ": " << run.err;
        EXPECT_EQ(Snapshot(outside), outsideBefore) << p.what;
        EXPECT_EQ(Snapshot(root), rootBefore) << p.what;
    }
}

// A dataset's files are not replaced without --overwrite (the error names the file), and a run
// that fails part-way leaves nothing it made: no description, no folder, no file.
TEST_F(OutputsTest, BidsKeepsTheDatasetAsItWasUnlessToldOtherwise)
{
    const std::string root = m_dir.File("dataset");
    const std::string sample = Sample("zaltor_binocular.ehd");
    const ProgramResult unnamed = Kivfile({"bids", sample, "--out", "", "--subject", "s1", "--task", "t1"});
    EXPECT_EQ(unnamed.status, kUsage);
    EXPECT_NE(unnamed.err.find("the output folder's name is empty"), std::string::npos) << unnamed.err;
    EXPECT_FALSE(fs::exists(m_dir.File("sub-s1")));
    EXPECT_FALSE(fs::exists(m_dir.File("dataset_description.json")));
    ASSERT_EQ(Kivfile({"bids", sample, "--out", root, "--subject", "s1", "--task", "t1"}).status, kSuccess);
    const std::string sidecar = root + "/sub-s1/beh/sub-s1_task-t1_recording-eye1_physio.json";
    m_dir.Write("dataset/sub-s1/beh/sub-s1_task-t1_recording-eye1_physio.json", std::string("{\"edited\": 1}\n"));
    const auto before = Snapshot(root);
    const ProgramResult again = Kivfile({"bids", sample, "--out", root, "--subject", "s1", "--task", "t1"});
    EXPECT_EQ(again.status, kOutputFailed);
    EXPECT_NE(again.err.find("sub-s1_task-t1_events.tsv: exists already (--overwrite replaces it)"), std::string::npos)
        << again.err;
    EXPECT_EQ(Snapshot(root), before);
    EXPECT_EQ(Kivfile({"bids", sample, "--out", root, "--subject", "s1", "--task", "t1", "--overwrite"}).status, kSuccess);
    EXPECT_NE(Text(sidecar), "{\"edited\": 1}\n");
    EXPECT_EQ(Temporaries(root), std::vector<std::string>{});

    // The header counts three segments, the file holds two: the read fails at the third.
    ZaltorFile zaltor;
    zaltor.version = "V1.2";
    zaltor.items = {{"HORZ_EYE_POS", "WORD"}};
    zaltor.segments = {{0, 2, {Rec().Start(), Rec().End()}}, {10, 12, {Rec().Start(), Rec().End()}}};
    zaltor.userSegments = 3;
    m_dir.Write("three_counted.eyd", BuildZaltorFile(zaltor).bytes);
    for (const bool rootExists : {false, true}) {
        const std::string fresh = m_dir.File(rootExists ? "empty" : "new/dataset");
        if (rootExists) fs::create_directories(fresh);
        const ProgramResult failed =
            Kivfile({"bids", "three_counted.eyd", "--out", fresh, "--subject", "s1", "--task", "t1", "--eye", "left"});
        EXPECT_EQ(failed.status, kDamaged) << failed.err;
        EXPECT_EQ(fs::exists(fresh), rootExists);
        EXPECT_FALSE(fs::exists(m_dir.File("new")));
        if (rootExists) {
            EXPECT_TRUE(fs::is_empty(fresh));
        }
    }
}

}  // namespace
