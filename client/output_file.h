// The one way any front end writes a file (kivfile export and events, the BIDS export, Python's
// to_bids and the plot command): the bytes go to a new file under a temporary name in the
// target folder, made with exclusive creation and without following a link, and the file is
// renamed to its name only when it is complete. A failed or interrupted write therefore leaves
// nothing under the final name and never replaces a good file with half of one.
//
// Below the folder a caller chooses (the output root, which may itself be reached through a
// link the user made), every folder is opened or made without following a link, so that a link
// planted in the tree cannot send the files elsewhere. A name that holds anything but a regular
// file (a link, a FIFO, a device, a folder) is refused without being opened.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivclient {

// What the signal handler takes away when a run is interrupted: a temporary file, or a folder
// the run made (while it is still empty).
struct PendingRemoval;
struct PendingRemovalEnd {
    void operator()(PendingRemoval* pending) const;  // takes the entry off the handler's list
};
using PendingEntry = std::unique_ptr<PendingRemoval, PendingRemovalEnd>;

// Why an output cannot be made: Usage for a name that makes no sense (empty, a NUL byte, the
// input itself), Exists for a file that may not be replaced, Refused for a name that holds a
// link or a special file, Failed for the system's refusal (its errno kept).
class OutputError : public std::runtime_error {
public:
    enum class Kind { Usage, Exists, Refused, Failed };
    OutputError(Kind kind, const std::string& message, int error = 0)
        : std::runtime_error(message), m_kind(kind), m_error(error)
    {
    }
    Kind kind() const { return m_kind; }
    int error() const { return m_error; }  // errno where the system refused, else 0

private:
    Kind m_kind;
    int m_error;
};

// A file's identity, to tell an output from the inputs whatever names lead to them.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// The identities of the inputs a run reads; an output that is one of them is refused.
class InputFiles {
public:
    // Adds the file at path (links followed: that is the file that is read); a path that
    // cannot be looked up adds nothing, since nothing can then be written over it.
    void Add(const std::string& path);
    bool Contains(const FileIdentity& identity) const;

private:
    std::vector<FileIdentity> m_files;
};

// Checks the text of an output name: not empty, no NUL byte. Throws OutputError (Usage).
void CheckOutputName(const std::string& path, const char* what);

// A folder that outputs go into, held open so that what is made in it stays in it.
class OutputFolder {
public:
    // The output root: opened as the user names it, made (with its parents) where missing when
    // create is set. The folders made are remembered, so that a failed run can take them away.
    static OutputFolder Root(const std::string& path, bool create);
    OutputFolder() = default;
    // The folder an output file's name lies in (its parent; "." for a bare name), never made.
    static OutputFolder Containing(const std::string& filePath, std::string& name);

    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // The folder name inside this one, made where missing; a link or anything else that is not
    // a folder there is refused.
    OutputFolder Child(const std::string& name);

    int Descriptor() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    // Path() joined with name, as messages show it.
    std::string PathOf(const std::string& name) const;
    // Takes the folder away again if this run made it and it is empty (the root: with the
    // parents made for it). Errors are ignored: nothing of the user's is at stake. A child
    // folder must be taken away before its parent is destroyed.
    void RemoveIfMade();

private:
    OutputFolder(int fd, std::string path, bool made) : m_fd(fd), m_path(std::move(path)), m_made(made) {}
    int m_fd = -1;
    std::string m_path;
    bool m_made = false;
    int m_parent = -1;   // a folder made by Child: its parent's descriptor (held by the parent)
    std::string m_name;  // and its name there
    std::vector<std::string> m_madeAbove;  // the root and its parents this run made, deepest first
    std::vector<PendingEntry> m_pending;  // the folders made, for the signal handler
};

struct OutputFileOptions {
    bool replace = true;           // false: an existing file under the name is an error naming it
    const InputFiles* inputs = nullptr;  // refused as outputs
};

// One output file, written under a temporary name until Commit.
class OutputFile {
public:
    // Checks the name (not a link, not special, not an input, may be replaced) and makes the
    // temporary file. Throws OutputError.
    OutputFile(const OutputFolder& folder, const std::string& name, const OutputFileOptions& options);
    // An output named by a path (kivfile export -o PATH), in the folder that path lies in.
    static std::unique_ptr<OutputFile> AtPath(const std::string& path, const OutputFileOptions& options);
    ~OutputFile();  // abandons the file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* Stream() { return m_stream; }
    const std::string& Path() const { return m_path; }  // the final name, as messages show it
    // Writes bytes; false once anything failed.
    bool Write(const char* data, size_t size);
    // Flushes and closes the temporary file; false (with reason set) when anything failed.
    // The file then waits under its temporary name for Commit or abandonment.
    bool Close(std::string& reason);
    // Renames the closed file to its name, checking once more that the name holds no link or
    // special file. Throws OutputError.
    void Commit();
    // Takes the temporary file away (nothing under the final name changes).
    void Abandon();

private:
    int m_folder;
    std::string m_name;
    std::string m_temporary;
    std::string m_path;
    std::FILE* m_stream = nullptr;
    bool m_replace = true;
    bool m_committed = false;
    PendingEntry m_pending;  // the temporary's entry for the signal handler
    std::unique_ptr<OutputFolder> m_ownFolder;  // AtPath's folder; destroyed after the file is done with it
};

// Writes text as the whole file name in folder, through an OutputFile.
void WriteWholeFile(const OutputFolder& folder, const std::string& name, const std::string& text,
                    const OutputFileOptions& options);
// The same for a file named by a path.
void WriteWholeFile(const std::string& path, const std::string& text, const OutputFileOptions& options);

// Reads a file of the output tree (a .bidsignore, a dataset_description.json) when it is a
// regular file of at most limit bytes: the name is opened without following a link and without
// blocking, and checked with fstat before a byte is read. false when there is no such name;
// throws OutputError (Refused) for a link, a special file or one too large.
bool ReadOutputTreeFile(const OutputFolder& folder, const std::string& name, size_t limit, std::string& text);

// Whether a regular file or anything else is under name in folder (links not followed).
bool OutputNameTaken(const OutputFolder& folder, const std::string& name);

// Makes SIGINT, SIGTERM and SIGHUP take away the temporary files of outputs still being
// written, and the folders made for them while still empty, before the process ends as the
// signal says. For a program (kivfile); a library user
// such as Python keeps its own signal handling.
void RemoveTemporariesOnSignals();

}  // namespace kivclient
