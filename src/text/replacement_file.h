// The new contents of a site's file, made beside it and put in its place in one step: a reader
// meets the old file whole or the new one whole, and a crash, a full disk or a stop before the
// end leaves the old file as it was. Every operation returns 0 or the host's error code;
// raising the I/O error is the caller's.
#ifndef DIALMATE_TEXT_REPLACEMENT_FILE_H_
#define DIALMATE_TEXT_REPLACEMENT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  ~ReplacementFile() { discard(); }  // an unfinished replacement is discarded
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Begins new contents for the host file `target`, the file that findSiteFile (record_file.h)
  // finds for a change (an unfinished replacement is discarded first). They go to "<target>.new"
  // beside it, created with mode 0600 and locked (fcntl) until it is the target, so that another
  // run tells it from a leftover: a name that another run holds is passed over for ".new1" to
  // ".new99", a leftover of a run that crashed (a regular file without a lock) is removed and its
  // name used again, and when every one of those names is taken by what no run left (directories,
  // links, FIFOs, locked files), "<target>.new-" and six characters of the host's making, so that
  // nothing planted beside the target can stop every update. A target that exists must be a
  // regular file: *old then receives it opened for reading (its contents stay readable until the
  // commit); *old is null when there is none. Returns 0, or the host's code: EISDIR or ENXIO for a
  // target that is no regular file (openRefusalLine, record_file.h, names it), or the code of the
  // open or the creation.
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
  // the old target's owner, group and mode (without the privilege for the owner they stay the
  // program's, with the old group and mode), renames them over the target, unlocks them and
  // puts the directory on the disk. On success *file receives them open, the target now, and
  // *digest the digest (content_digest.h) of the contents when they all went through the
  // gathering buffer in one sequence from the start (none otherwise). On failure the target
  // keeps its old contents (it is untouched until the rename) and the replacement stays
  // pending.
  int commit(std::uint64_t end, std::unique_ptr<File>* file,
             std::optional<std::uint64_t>* digest);
  // Removes the unfinished new file (before its lock goes with its close); the target keeps its
  // old contents. Nothing when none is pending.
  void discard();
  // Forgets the bytes gathered and not yet written, and starts the digest anew: the new
  // contents are to be written again from the start (the caller then cuts them at their new
  // end at the commit).
  void restart();

  // The new file's host path (of the last one begun).
  const std::string& path() const { return path_; }

 private:
  // Writes what is gathered; returns 0 or the host's code.
  int flush();
  // A regular file without a lock at path, which a crashed run left: removed. True when it was.
  bool removeIfAbandoned(const std::string& path);

  FileSystem& fileSystem_;
  std::unique_ptr<File> file_;  // the new contents, while pending
  std::string path_;
  std::string target_;
  FileStatus targetStatus_;  // the old target's (exists false when there was none)
  ContentDigest digest_;     // of the bytes written to the new contents

  std::unique_ptr<char[]> buffer_;
  std::uint64_t gatheredStart_ = 0;
  std::size_t gathered_ = 0;
  std::uint64_t writebackFrom_ = 0;  // where the bytes not yet started on their way begin
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_REPLACEMENT_FILE_H_
