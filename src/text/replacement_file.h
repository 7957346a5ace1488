// The new contents of a site's file, made beside it and put in its place in one step: a reader
// meets the old file whole or the new one whole, and a crash, a full disk or a stop before the
// end leaves the old file as it was. Every operation returns 0 or the host's error code;
// raising the I/O error is the caller's.
#ifndef DIALMATE_TEXT_REPLACEMENT_FILE_H_
#define DIALMATE_TEXT_REPLACEMENT_FILE_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"
#include "text/content_digest.h"

namespace dialmate {

class ReplacementFile {
 public:
  // The size of the one gathering buffer, allocated at the first begin() and kept: bytes that
  // follow on from each other go to the file in large writes.
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // Each step of bytes written is started on its way to the disk at once
  // (File::startWriteback), so that the commit's sync waits for the last part only.
  static constexpr std::uint64_t kWritebackStep = 1024 * 1024;

  // fileSystem must outlive the replacement.
  explicit ReplacementFile(FileSystem& fileSystem) : fileSystem_(fileSystem) {}
  ~ReplacementFile();  // an unfinished replacement is discarded
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Begins new contents for the host file `target`, the file that findSiteFile (record_file.h)
  // finds for a change (an unfinished replacement is discarded first). Its directory is held
  // from here to the end (FileSystem::openDirectory), so that every step works in the one
  // directory whatever is done meanwhile to the path that led there; one that others may write
  // in is refused (EACCES, as findSiteFile). The new contents go to "<target>.new" beside it,
  // created with mode 0600 and locked (fcntl) until it is the target, so that another run tells
  // it from a leftover: a name that another run holds is passed over for ".new1" to ".new99", a
  // leftover of a run that crashed (a regular file without a lock) is removed and its name used
  // again, one of this replacement's own whose removal failed is taken again as it is, and when
  // every one of those names is taken by what no run left (directories, links, FIFOs, locked
  // files), "<target>.new-" and six characters of the host's making, so that nothing planted
  // beside the target can stop every update. A target that exists must be a regular file: *old
  // then receives it opened for reading (its contents stay readable until the commit), and its
  // owner, group and mode are those of that open file; *old is null when there is none. Returns
  // 0, or the host's code: EISDIR, ENXIO or ELOOP for a target that is no regular file
  // (openRefusalLine, record_file.h, names it), or the code of the open or the creation.
  int begin(const std::string& target, std::unique_ptr<File>* old);
  // Whether new contents are begun and neither committed nor discarded.
  bool pending() const { return file_ != nullptr; }

  // Room for length bytes of the new contents at offset, in the gathering buffer; the bytes
  // gathered before go to the file first when these do not follow on from them or do not fit
  // (*code receives 0, or the host's code of that write). Null when length is more than the
  // buffer holds, or when the write failed.
  char* room(std::uint64_t offset, std::size_t length, int* code);
  // Writes the bytes at offset at once, the gathered ones first. Returns 0 or the host's code.
  int write(std::uint64_t offset, std::string_view bytes);
  // Puts the new contents, cut at end, in the target's place: puts them on the disk, gives them
  // (on their descriptor, never by name) the old target's owner, group and mode, as far as this
  // process may (what it may not is kept as the new file has it, and ownershipNote says so),
  // checks that their name still names them (kNotOurs otherwise: another program put something
  // there, which is not put in the target's place), renames them over the target, unlocks them
  // and puts the directory on the disk. On success *file receives them open, the target now,
  // and *digest the digest (content_digest.h) of the contents when they all went through the
  // gathering buffer in one sequence from the start (none otherwise). On failure the target
  // keeps its old contents (it is untouched until the rename) and the replacement stays
  // pending.
  static constexpr int kNotOurs = ESTALE;
  int commit(std::uint64_t end, std::unique_ptr<File>* file,
             std::optional<std::uint64_t>* digest);
  // Removes the unfinished new file while its name is still its own (before its lock goes with
  // its close); the target keeps its old contents. Where the removal fails, the file is kept
  // open and locked, for the next begin to take again rather than leave one more beside the
  // target. Nothing when none is pending.
  void discard();
  // Forgets the bytes gathered and not yet written, and starts the digest anew: the new
  // contents are to be written again from the start (the caller then cuts them at their new
  // end at the commit).
  void restart();

  // The new file's host path (of the last one begun).
  const std::string& path() const { return path_; }
  // After a commit: the line that says what of the old target's owner, group and mode the new
  // file could not keep, the first time this replacement meets it for that target (so once a
  // run, not every pass); empty otherwise.
  std::string ownershipNote() { return std::exchange(note_, {}); }

 private:
  // A new file of this replacement's that was discarded but could not be removed.
  struct Leftover {
    std::unique_ptr<Directory> directory;
    std::string name;
    std::unique_ptr<File> file;
  };

  // Writes what is gathered; returns 0 or the host's code.
  int flush();
  // What stands under a name that the new contents could take (createNew found it taken):
  // *file receives a new file there, or the leftover taken again; EEXIST when the name is left
  // to what holds it.
  int takeOver(Directory& directory, const std::string& name, std::unique_ptr<File>* file);
  // Gives the new file the old target's owner, group and mode; returns 0 or the host's code.
  int keepOwnership();
  // Removes the leftover, when it still has the name.
  void removeLeftover();

  FileSystem& fileSystem_;
  std::unique_ptr<Directory> directory_;  // the target's, while pending
  std::unique_ptr<File> file_;            // the new contents, while pending
  std::string name_;                      // their name in directory_
  std::string path_;
  std::string targetName_;
  FileStatus targetStatus_;  // the old target's (exists false when there was none)
  ContentDigest digest_;     // of the bytes written to the new contents
  Leftover leftover_;
  std::map<std::string, std::string> notesSaid_;  // by target: the last ownership note
  std::string note_;

  std::unique_ptr<char[]> buffer_;
  std::uint64_t gatheredStart_ = 0;
  std::size_t gathered_ = 0;
  std::uint64_t writebackFrom_ = 0;  // where the bytes not yet started on their way begin
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_REPLACEMENT_FILE_H_
