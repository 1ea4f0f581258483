// Runs a program as a user would from a shell: arguments, standard output and standard
// error captured separately, the exit status returned.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
    int status = -1;  // the exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs program with args in folder (the current folder when empty), with standard input
// from /dev/null. environment: variables set (or, with an empty value, removed) for the child.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         const std::string& folder = "");

// Runs program with its standard output and standard error on a pseudo terminal of its own;
// out holds everything written to that terminal, err stays empty.
ProgramResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& environment = {},
                            const std::string& folder = "");
