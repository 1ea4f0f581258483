/*
 * Writes output files under a temporary name and renames them into place once complete, so that an
 * unfinished output does not appear under its final name. An OutputFolder holds an open folder
 * descriptor, and an OutputFile checks, creates, renames and removes through that descriptor, so
 * the folder must stay open as long as its files and children use it. The order is construct,
 * Write, Commit; an OutputFile destroyed without a commit removes its temporary. Temporaries and
 * newly made folders also stand in one process-wide list, which the signal handler walks to remove
 * them when SIGINT, SIGTERM or SIGHUP ends the process.
 */
#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "output_sink.h"

namespace kivclient {

// A temporary file still being written or a folder just made, as the signal handler finds it:
// the folder it is in (AT_FDCWD for a path of the user's) and its name there. The handler only
// reads the list; it is changed with the signals blocked. The newest entry comes first, so a
// folder's files and subfolders go before it.
struct PendingRemoval {
    // A borrowed descriptor: it has to stay open while the entry is registered, since the handler
    // passes it to unlinkat as it is.
    int folder = -1;
    // A fixed array, so the handler follows no string's heap memory. It has PATH_MAX bytes because
    // OutputFolder::Root registers whole paths here, not just single names.
    char name[PATH_MAX] = {};
    bool isFolder = false;
    PendingRemoval* next = nullptr;
};

namespace {

// std::atomic's constructor from a pointer is constexpr, so the static is initialised before any
// code runs and the handler can call this without triggering a first-use initialisation.
std::atomic<PendingRemoval*>* PendingHead()
{
    static std::atomic<PendingRemoval*> head{nullptr};
    return &head;
}

std::mutex& PendingLock()
{
    static std::mutex lock;
    return lock;
}

// Blocks the signals that remove temporaries while the list changes, so that the handler never
// sees half a change in this thread.
class SignalsBlocked {
public:
    // The previous mask is kept and restored by the destructor, so a signal the caller had blocked
    // already stays blocked. One that arrives in between is held pending and delivered after the
    // list is whole again.
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

private:
    sigset_t m_old;
};

// Puts the entry at the head. The next pointer is set before the head is stored, so that a walk
// from the head finds a complete chain at either moment.
void Register(PendingRemoval* pending)
{
    // Declared before the lock guard and so destroyed after it: the mutex is free again before a
    // pending signal can end the process.
    SignalsBlocked blocked;
    std::lock_guard<std::mutex> hold(PendingLock());
    pending->next = PendingHead()->load();
    PendingHead()->store(pending);
}

// Takes the entry out of the list without freeing it or touching the disk. An entry that is not in
// the list is left alone.
void Unregister(PendingRemoval* pending)
{
    SignalsBlocked blocked;
    std::lock_guard<std::mutex> hold(PendingLock());
    PendingRemoval* at = PendingHead()->load();
    if (at == pending) {
        PendingHead()->store(pending->next);
        return;
    }
    while (at != nullptr && at->next != pending) at = at->next;
    if (at != nullptr) at->next = pending->next;
}

// An entry for the handler, registered; nullptr for a name too long to hold (it then stays).
PendingEntry Pending(int folder, const std::string& name, bool isFolder)
{
    if (name.size() >= PATH_MAX) return nullptr;
    PendingEntry pending(new PendingRemoval);
    pending->folder = folder;
    // The size check above leaves room for the terminating NUL, which the + 1 copies along.
    std::memcpy(pending->name, name.c_str(), name.size() + 1);
    pending->isFolder = isFolder;
    Register(pending.get());
    return pending;
}

// Runs inside a signal, so it keeps to calls POSIX lists as async-signal-safe (unlinkat,
// sigaction, raise) and takes no lock. Failures are ignored: a folder that still holds a finished
// file is not empty, so AT_REMOVEDIR fails and it stays.
extern "C" void RemoveTemporariesAndEnd(int signal)
{
    for (PendingRemoval* at = PendingHead()->load(); at != nullptr; at = at->next) {
        unlinkat(at->folder, at->name, at->isFolder ? AT_REMOVEDIR : 0);
    }
    // Ends as the signal would have ended the process without the handler.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // The signal is blocked while its own handler runs, so this one stays pending and takes the
    // default action when the handler returns. The parent process then sees a death by that
    // signal, not an ordinary exit.
    raise(signal);
}

std::string Reason(int error) { return std::strerror(error); }

OutputError SystemError(const std::string& path, const char* step, int error)
{
    return OutputError(OutputError::Kind::Failed, path + ": " + step + ": " + Reason(error), error);
}

// What lies under name in folder, refused unless it is a regular file (or nothing).
// true when a regular file is there.
bool CheckTarget(int folder, const std::string& name, const std::string& path, const InputFiles* inputs)
{
    // The link itself is looked at, not what it points to; otherwise the S_ISLNK test below could
    // never hold.
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        throw SystemError(path, "cannot be looked up", errno);
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // Flags of 0 make this second lookup follow the link. A link is refused either way; the
        // lookup decides whether the error is of kind Usage, naming the input, or Refused.
        if (inputs != nullptr && fstatat(folder, name.c_str(), &target, 0) == 0 &&
            inputs->Contains(FileIdentity{target.st_dev, target.st_ino})) {
            throw OutputError(OutputError::Kind::Usage, path + ": is the input file (through a link); an output must be another file");
        }
        throw OutputError(OutputError::Kind::Refused, path + ": is a symbolic link; no output is written through a link");
    }
    if (S_ISDIR(st.st_mode)) {
        throw OutputError(OutputError::Kind::Refused, path + ": is a folder, not a file");
    }
    if (!S_ISREG(st.st_mode)) {
        throw OutputError(OutputError::Kind::Refused,
                          path + ": is not a regular file (a FIFO, socket or device); no output is written to it");
    }
    // Compared by device and inode rather than by path, so a hard link or another spelling of the
    // input's path is recognised too.
    if (inputs != nullptr && inputs->Contains(FileIdentity{st.st_dev, st.st_ino})) {
        throw OutputError(OutputError::Kind::Usage, path + ": is the input file; an output must be another file");
    }
    return true;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Atomic, so that files made at once on several threads get different numbers in their temporary
// names.
std::atomic<unsigned> g_temporaryCount{0};

}  // namespace

// The deleter of a PendingEntry: it ends the handler's interest in the entry and frees it. The
// file or folder itself stays, so whoever wants it gone must remove it separately.
void PendingRemovalEnd::operator()(PendingRemoval* pending) const
{
    Unregister(pending);
    delete pending;
}

// Follows links, so the identity kept is that of the file really read. A path that cannot be
// looked up adds nothing.
void InputFiles::Add(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) m_files.push_back(FileIdentity{st.st_dev, st.st_ino});
}

bool InputFiles::Contains(const FileIdentity& identity) const
{
    for (const FileIdentity& file : m_files) {
        if (file.device == identity.device && file.inode == identity.inode) return true;
    }
    return false;
}

void CheckOutputName(const std::string& path, const char* what)
{
    if (path.empty()) throw OutputError(OutputError::Kind::Usage, std::string(what) + " is empty: name a file or folder");
    // The system calls take c_str(), which would end at the NUL: a name of "a", NUL, "b" would
    // quietly become "a".
    if (path.find('\0') != std::string::npos) {
        throw OutputError(OutputError::Kind::Usage, std::string(what) + " holds a NUL byte, which no file name can hold");
    }
}

OutputFolder OutputFolder::Root(const std::string& path, bool create)
{
    CheckOutputName(path, "the output folder's name");
    std::vector<std::string> made;
    std::vector<PendingEntry> pending;
    if (create) {
        // Each missing folder of the path in turn, from the top; the user's own path, so links
        // in it are theirs to follow.
        for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
            // The search starts at index 1 so that a leading slash gives no empty prefix. For
            // "out/a/b" the prefixes are "out", "out/a" and "out/a/b", the last with end at npos,
            // where substr takes the whole path.
            const std::string prefix = path.substr(0, end);
            if (!prefix.empty() && prefix != "." && prefix != "..") {
                struct stat st {};
                const int error = mkdir(prefix.c_str(), 0777) == 0 ? 0 : errno;
                if (error == 0) {
                    // Inserted at the front so that the deepest folder comes first: rmdir refuses
                    // a folder that still holds another, so "out/a" has to go before "out". The
                    // handler's list gets the same order from Register.
                    made.insert(made.begin(), prefix);
                    pending.push_back(Pending(AT_FDCWD, prefix, true));
                } else if (error != EEXIST && !(stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
                    // (A folder that exists may still answer EACCES or EROFS on a read-only mount.)
                    for (const std::string& folder : made) rmdir(folder.c_str());
                    throw SystemError(prefix, "cannot be made", error);
                }
            }
            if (end == std::string::npos) break;
        }
    }
    // O_DIRECTORY makes this the final check: mkdir answers EEXIST for a plain file too, which the
    // loop lets pass, and the open then fails with ENOTDIR.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because the rmdir calls may overwrite errno.
        const int error = errno;
        for (const std::string& folder : made) rmdir(folder.c_str());
        if (error == ENOTDIR) throw OutputError(OutputError::Kind::Refused, path + ": is not a folder");
        throw SystemError(path, "cannot be opened as a folder", error);
    }
    OutputFolder root(fd, path, !made.empty());
    root.m_madeAbove = std::move(made);
    root.m_pending = std::move(pending);
    return root;
}

// Splits a path into its open folder and the file's name: "a/b.csv" gives "a" and "b.csv",
// "/b.csv" gives "/" and "b.csv", "b.csv" gives "." and "b.csv". "a/" leaves an empty name and is
// refused. The folder is opened and never made here.
OutputFolder OutputFolder::Containing(const std::string& filePath, std::string& name)
{
    CheckOutputName(filePath, "the output file's name");
    const size_t slash = filePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : filePath.substr(0, slash);
    name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        throw OutputError(OutputError::Kind::Refused, filePath + ": names a folder, not a file");
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SystemError(filePath, "its folder cannot be opened", errno);
    // Without a slash the stored path is empty rather than ".", so that PathOf gives "b.csv" back
    // as the user wrote it, not "./b.csv".
    return OutputFolder(fd, slash == std::string::npos ? std::string() : folder, false);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_made(other.m_made),
      m_parent(other.m_parent),
      m_name(std::move(other.m_name)),
      m_madeAbove(std::move(other.m_madeAbove)),
      m_pending(std::move(other.m_pending))
{
    // The descriptor now has one owner; the moved-from object's destructor sees -1 and closes
    // nothing. Its number is unchanged, so children and files that hold it are still right after
    // the move.
    other.m_fd = -1;
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_made = other.m_made;
        m_parent = other.m_parent;
        m_name = std::move(other.m_name);
        m_madeAbove = std::move(other.m_madeAbove);
        m_pending = std::move(other.m_pending);
        other.m_fd = -1;
    }
    return *this;
}

OutputFolder::~OutputFolder()
{
    m_pending.clear();  // before the descriptor the entries name goes
    if (m_fd >= 0) close(m_fd);
}

std::string OutputFolder::PathOf(const std::string& name) const { return Joined(m_path, name); }

// Makes the folder if need be and opens it; one that exists already is used as it is. The child
// keeps this folder's descriptor number without owning it, so this folder must outlive the child's
// removal.
OutputFolder OutputFolder::Child(const std::string& name)
{
    const std::string path = PathOf(name);
    bool made = false;
    if (mkdirat(m_fd, name.c_str(), 0777) == 0) {
        made = true;
    } else if (errno != EEXIST) {
        throw SystemError(path, "cannot be made", errno);
    }
    // O_NOFOLLOW: a link planted at the folder's name would lead the files out of the tree.
    const int fd = openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // O_NOFOLLOW together with O_DIRECTORY can report a link as ENOTDIR as well as ELOOP, so
        // both lead to the same message.
        if (error == ELOOP || error == ENOTDIR) {
            throw OutputError(OutputError::Kind::Refused,
                              path + ": is a symbolic link or not a folder; no output is written through it");
        }
        throw SystemError(path, "cannot be opened as a folder", error);
    }
    OutputFolder child(fd, path, made);
    // Taken away again, if need be, through this folder's descriptor and the name, so that a
    // link planted in the path since cannot lead the removal elsewhere.
    child.m_parent = m_fd;
    child.m_name = name;
    if (made) child.m_pending.push_back(Pending(m_fd, name, true));
    return child;
}

// Undoes only what this object made, and does nothing on a second call. Results are ignored: a
// folder that is not empty stays, so the files in it must be removed first.
void OutputFolder::RemoveIfMade()
{
    if (!m_made) return;
    m_pending.clear();
    if (m_parent >= 0) unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR);
    for (const std::string& folder : m_madeAbove) rmdir(folder.c_str());
    m_made = false;
}

OutputFile::OutputFile(const OutputFolder& folder, const std::string& name, const OutputFileOptions& options)
    : m_folder(folder.Descriptor()), m_name(name), m_path(folder.PathOf(name)), m_replace(options.replace)
{
    CheckOutputName(name, "the output file's name");
    const bool exists = CheckTarget(m_folder, name, m_path, options.inputs);
    if (exists && !options.replace) throw OutputError(OutputError::Kind::Exists, m_path + ": exists already");
    // A hidden name beside the final one, unique to this process and file; short enough for
    // any file system whatever the final name's length.
    const std::string suffix = ".part-" + std::to_string(getpid()) + "-" + std::to_string(g_temporaryCount++);
    // With pid 1234 and count 0 the suffix ".part-1234-0" has 12 bytes, so at most 242 bytes of
    // the name are kept: 1 + 242 + 12 = 255, which is NAME_MAX.
    m_temporary = "." + name.substr(0, std::min<size_t>(name.size(), NAME_MAX - 1 - suffix.size())) + suffix;
    // Registered before the file exists, so that no signal can fall between its creation and its
    // entry. Removing a name that is not there yet merely fails.
    m_pending = Pending(m_folder, m_temporary, false);
    const int fd = openat(m_folder, m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        // Only the entry is dropped, with no unlink: after a failed O_EXCL open, whatever has that
        // name was not made here.
        m_pending.reset();
        throw SystemError(m_path, "cannot be created", error);
    }
    m_stream = fdopen(fd, "wb");
    if (m_stream == nullptr) {
        const int error = errno;
        close(fd);
        // Called by hand because a constructor that throws runs no destructor. The entry is still
        // set, so this removes the empty file just created.
        Abandon();
        throw SystemError(m_path, "cannot be created", error);
    }
}

std::unique_ptr<OutputFile> OutputFile::AtPath(const std::string& path, const OutputFileOptions& options)
{
    std::string name;
    auto folder = std::make_unique<OutputFolder>(OutputFolder::Containing(path, name));
    auto file = std::make_unique<OutputFile>(*folder, name, options);
    // The folder is needed while the file is made and renamed, so the file holds it.
    file->m_ownFolder = std::move(folder);
    // Messages then name the path exactly as the caller gave it.
    file->m_path = path;
    return file;
}

OutputFile::~OutputFile()
{
    if (!m_committed) Abandon();
}

bool OutputFile::Write(const char* data, size_t size)
{
    return m_stream != nullptr && WriteInSteps(m_stream, data, size);
}

// Flushes and closes the stream, and gives in reason the first error met. fclose runs even after a
// failed flush, and m_stream is cleared in either case, so that Abandon cannot close it a second
// time.
bool OutputFile::Close(std::string& reason)
{
    if (m_stream == nullptr) return true;
    // ferror reports a write that failed earlier, which a later successful flush would hide.
    bool good = std::fflush(m_stream) == 0 && !std::ferror(m_stream);
    int error = good ? 0 : errno;
    if (std::fclose(m_stream) != 0 && good) {
        good = false;
        error = errno;
    }
    m_stream = nullptr;
    if (!good) reason = error != 0 ? Reason(error) : "the write failed";
    return good;
}

// Closes the temporary and renames it to the final name, in the same folder and so on the same
// file system. When it throws, m_committed is still false and the destructor removes the
// temporary.
void OutputFile::Commit()
{
    std::string reason;
    if (!Close(reason)) throw OutputError(OutputError::Kind::Failed, m_path + ": cannot be written: " + reason);
    // Looked at again: a link or special file planted while the file was written is refused too.
    const bool exists = CheckTarget(m_folder, m_name, m_path, nullptr);
    if (exists && !m_replace) throw OutputError(OutputError::Kind::Exists, m_path + ": exists already");
    int result = -1;
    if (!m_replace) {
        // RENAME_NOREPLACE lets the kernel check and rename in one step, so a file that appeared
        // after CheckTarget is reported as existing instead of being replaced.
        result = renameat2(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EEXIST) throw OutputError(OutputError::Kind::Exists, m_path + ": exists already");
    }
    // Reached directly when replacing, where result is still -1 and errno is not consulted.
    // Otherwise EINVAL or ENOSYS means that the file system or kernel does not know the flag, and
    // the plain rename takes over.
    if (result != 0 && (m_replace || errno == EINVAL || errno == ENOSYS)) {
        result = renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str());
    }
    if (result != 0) throw SystemError(m_path, "cannot be put in place", errno);
    m_committed = true;
    m_pending.reset();
}

void OutputFile::Abandon()
{
    if (m_stream != nullptr) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    if (m_pending) {
        // Unlinked before the entry is dropped, so that a signal in between still finds the name;
        // a second unlink of it does no harm.
        unlinkat(m_folder, m_temporary.c_str(), 0);
        m_pending.reset();
    }
}

// The file is complete under its name when this returns. On a throw, the OutputFile's destructor
// removes the temporary.
void WriteWholeFile(const OutputFolder& folder, const std::string& name, const std::string& text,
                    const OutputFileOptions& options)
{
    OutputFile file(folder, name, options);
    if (!file.Write(text.data(), text.size())) {
        throw OutputError(OutputError::Kind::Failed, file.Path() + ": cannot be written: " + Reason(errno), errno);
    }
    file.Commit();
}

void WriteWholeFile(const std::string& path, const std::string& text, const OutputFileOptions& options)
{
    const auto file = OutputFile::AtPath(path, options);
    if (!file->Write(text.data(), text.size())) {
        throw OutputError(OutputError::Kind::Failed, path + ": cannot be written: " + Reason(errno), errno);
    }
    file->Commit();
}

// Gives false, with text untouched, where nothing has that name; anything else that keeps it from
// being read throws. A file of exactly limit bytes is accepted.
bool ReadOutputTreeFile(const OutputFolder& folder, const std::string& name, size_t limit, std::string& text)
{
    const std::string path = folder.PathOf(name);
    // Without blocking: a FIFO would otherwise wait for a writer before fstat can refuse it.
    const int fd = openat(folder.Descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return false;
        if (error == ELOOP) {
            throw OutputError(OutputError::Kind::Refused, path + ": is a symbolic link; it is neither read nor written");
        }
        throw SystemError(path, "cannot be read", error);
    }
    struct stat st {};
    // Asked of the open descriptor rather than the name, so the answer is about the very file that
    // is read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw OutputError(OutputError::Kind::Refused, path + ": is not a regular file; it is neither read nor written");
    }
    const auto tooLarge = [&] {
        return OutputError(OutputError::Kind::Refused,
                           path + ": is larger than " + std::to_string(limit) + " bytes; it is not read");
    };
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        close(fd);
        throw tooLarge();
    }
    text.clear();
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            throw SystemError(path, "cannot be read", error);
        }
        if (got == 0) break;
        // Tested before the append, so text never grows past limit, whatever size fstat gave.
        if (text.size() + static_cast<size_t>(got) > limit) {
            close(fd);
            throw tooLarge();  // it grew since fstat
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// A link counts as taken even when it points nowhere, because the link itself is looked up.
bool OutputNameTaken(const OutputFolder& folder, const std::string& name)
{
    struct stat st {};
    return fstatat(folder.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Installs the handler for the same three signals that SignalsBlocked holds back; a signal added
// here has to be added there too, or it could interrupt a change of the list.
void RemoveTemporariesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller's parent set to be ignored stays ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace kivclient
