/*
 * Writes files under temporary names, keeps them in a list and renames them together at the end.
 * Folder hands out the folders, Add and Replace both go through Stage, which writes and closes one
 * file, and Commit walks the list in staging order. The destructor undoes what a run without a
 * successful Commit has made.
 */
#include "bids_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output_sink.h"

namespace kivclient {

BidsStaging::BidsStaging(const std::string& root, bool overwrite, const InputFiles& inputs)
    : m_overwrite(overwrite), m_inputs(inputs)
{
    m_folders.push_back(std::make_unique<OutputFolder>(OutputFolder::Root(root, true)));
}

BidsStaging::~BidsStaging()
{
    m_staged.clear();  // each temporary file not put in place is taken away with its OutputFile
    // Children before their parents, whose descriptors they use; only empty folders this run
    // made are taken away, and only when it failed.
    while (!m_folders.empty()) {
        if (!m_committed) m_folders.back()->RemoveIfMade();
        m_folders.pop_back();
    }
}

// Folders are looked up by path, so asking twice for the same one gives the same object. They are
// held by pointer, which keeps returned references valid as the deque grows.
OutputFolder& BidsStaging::Folder(OutputFolder& parent, const std::string& name)
{
    const std::string path = parent.PathOf(name);
    for (const auto& folder : m_folders) {
        if (folder->Path() == path) return *folder;
    }
    m_folders.push_back(std::make_unique<OutputFolder>(parent.Child(name)));
    return *m_folders.back();
}

void BidsStaging::Add(OutputFolder& folder, const std::string& name, const std::string& text, bool gzip)
{
    Stage(folder, name, text, gzip, m_overwrite);
}

void BidsStaging::Replace(OutputFolder& folder, const std::string& name, const std::string& text)
{
    Stage(folder, name, text, false, true);
}

void BidsStaging::Stage(OutputFolder& folder, const std::string& name, const std::string& text, bool gzip,
                        bool replace)
{
    OutputFileOptions options;
    options.replace = replace;
    options.inputs = &m_inputs;
    const bool existed = OutputNameTaken(folder, name);
    auto file = std::make_unique<OutputFile>(folder, name, options);
    // Cleared so that a write failing without setting errno is not reported with an older error.
    errno = 0;
    bool good = true;
    if (gzip) {
        const auto sink = MakeGzipSink(file->Stream());
        good = sink->Write(text.data(), text.size()) && sink->Finish();
    } else {
        good = file->Write(text.data(), text.size());
    }
    const int error = errno;
    std::string reason;
    // Close stands first so that it runs even after a failed write; errno was saved because Close
    // may change it.
    if (!file->Close(reason) || !good) {
        throw OutputError(OutputError::Kind::Failed,
                          file->Path() + ": cannot be written: " + (good ? reason : std::strerror(error)), error);
    }
    m_staged.push_back(Staged{std::move(file), existed, &folder, name});
}

std::vector<std::string> BidsStaging::Commit()
{
    std::vector<std::string> written;
    size_t done = 0;
    try {
        // done counts the files already in place: if the third of five fails it is 2, and the
        // clean-up looks at entries 0 and 1.
        for (; done < m_staged.size(); ++done) {
            m_staged[done].file->Commit();
            written.push_back(m_staged[done].file->Path());
        }
    } catch (const OutputError&) {
        // The files this run added go again; one it replaced keeps its new content.
        for (size_t i = 0; i < done; ++i) {
            if (!m_staged[i].existed) unlinkat(m_staged[i].folder->Descriptor(), m_staged[i].name.c_str(), 0);
        }
        throw;
    }
    m_committed = true;
    return written;
}

}  // namespace kivclient
