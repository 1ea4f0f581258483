// The options of kivfile's commands as the command line gives them, before their values are
// taken: each command's Run function checks them and says which one is wrong.
#pragma once

#include <optional>
#include <string>

namespace kivfile {

struct CommonOptions {
    std::string module;
    bool version = false;
};

struct InfoOptions {
    std::string file;
    bool json = false;
};

// The options of a command that reads records: export and events.
struct ExportOptions {
    std::string file;
    std::string format = "csv";
    std::optional<std::string> output;  // none or "-": standard output
    std::optional<std::string> segment;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::string timeFormat = "old";
    std::optional<std::string> rate;
    std::optional<std::string> columns;
    std::string booleans = "text";
    std::optional<std::string> threads;  // export only
};

struct BidsCommandOptions {
    std::string file;
    std::string out;
    std::string subject;
    std::string task;
    std::optional<std::string> session;
    std::optional<std::string> segment;
    std::string datatype = "beh";
    std::optional<std::string> eye;
    std::string timeFormat = "old";
    std::optional<std::string> rate;
    bool overwrite = false;
    std::optional<std::string> screenSize;
    std::optional<std::string> screenResolution;
    std::optional<std::string> screenDistance;
    std::optional<std::string> screenOrigin;
};

}  // namespace kivfile
