/*
 * Both entry points fork a child that ends in Exec, while the parent collects its output and then
 * its exit status. RunProgram sends the two streams to files, so it can wait first and read
 * afterwards without the child blocking on a full pipe. RunOnTerminal must do the reverse and
 * drain the terminal before it waits. A failed fork returns the default result, with status -1.
 */
#include "program_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

// Runs only in the child and never returns, so the child cannot unwind into the parent's code.
// Failures leave through _exit, which skips exit handlers and the flushing of stdio buffers copied
// from the parent.
[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& environment, const std::string& folder)
{
    for (const auto& [name, value] : environment) {
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Comes before execv, so a relative program path is resolved against folder.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Returns only on failure; execv does not search PATH.
    execv(program.c_str(), argv.data());
    _exit(127);
}

int WaitFor(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // An exit code of 3 gives 3; death by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment, const std::string& folder)
{
    TempDir capture;
    const std::string outPath = capture.File("stdout");
    const std::string errPath = capture.File("stderr");
    ProgramResult result;
    const pid_t child = fork();
    if (child < 0) return result;
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        Exec(program, args, environment, folder);
    }
    result.status = WaitFor(child);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

ProgramResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& environment, const std::string& folder)
{
    ProgramResult result;
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return result;
    if (child == 0) Exec(program, args, environment, folder);
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            result.out.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the child has closed the terminal (EIO) or it ended
        }
    }
    // Closed only after the loop has taken all output, since closing this side hangs up the
    // child's terminal.
    close(terminal);
    result.status = WaitFor(child);
    return result;
}
