// The files of one BIDS export, written under temporary names while the recording is read and
// put in place together only when every one of them is complete: a run that fails part-way (a
// damaged segment, a full disk, a name that may not be replaced) leaves the dataset as it was,
// with no file or folder of its own left behind.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

namespace kivclient {

class BidsStaging {
public:
    // root: the dataset's folder (made where missing). overwrite: whether a file the dataset
    // already has may be replaced. inputs: refused as outputs. Throws OutputError.
    BidsStaging(const std::string& root, bool overwrite, const InputFiles& inputs);
    ~BidsStaging();  // takes away everything staged or made unless Commit succeeded
    BidsStaging(const BidsStaging&) = delete;
    BidsStaging& operator=(const BidsStaging&) = delete;

    OutputFolder& Root() { return *m_folders.front(); }
    // The folder name inside parent, made where missing, never through a link.
    OutputFolder& Folder(OutputFolder& parent, const std::string& name);

    // Stages a file of the run: its name must hold nothing, or a file that may be replaced.
    void Add(OutputFolder& folder, const std::string& name, const std::string& text, bool gzip);
    // Stages a dataset-wide file that is always merged with what is there (.bidsignore).
    void Replace(OutputFolder& folder, const std::string& name, const std::string& text);

    // Puts every staged file in place, in the order staged; the paths written, UTF-8. If one
    // cannot be put in place, the files this run added are taken away again. Throws OutputError.
    std::vector<std::string> Commit();

private:
    void Stage(OutputFolder& folder, const std::string& name, const std::string& text, bool gzip, bool replace);

    std::deque<std::unique_ptr<OutputFolder>> m_folders;  // the root first, each parent before its children
    struct Staged {
        std::unique_ptr<OutputFile> file;
        bool existed;  // a file of the dataset is replaced (not taken away on failure)
        OutputFolder* folder;
        std::string name;
    };
    std::vector<Staged> m_staged;
    bool m_overwrite;
    const InputFiles& m_inputs;
    bool m_committed = false;
};

}  // namespace kivclient
