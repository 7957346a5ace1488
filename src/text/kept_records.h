// Records that could not be worked as they should, kept where the operator finds them: the
// file "<billing log>.kept" beside the billing log, a file of the program's own, to which each
// such record is appended whole after a heading line that says where it came from and why:
//
//   == radius/detail, byte 4711 of take 2049:131077:5f3a9c0d1e2f3a4b: no User-Name, not billed
//
// The take tells apart the files that have had the same name (a detail log is taken anew each
// cycle); the byte is the record's offset in the file as it was taken. A record is appended once.
// The records of a take are kept in the order of their offsets (a restart reads again from an
// earlier one), so the file's last heading tells which of them it holds: when it is one of the
// take, the records before it, and its own when its bytes stand whole after it and the reason is
// the same (the name in it may be spelt otherwise). A record kept before a crash, and read again
// after it, stays one; a copy that a failed write cut short stays beside the whole one. The file
// is looked at once for each take, back from its end. Failures are raised through the trap
// (io_trap.h).
#ifndef DIALMATE_TEXT_KEPT_RECORDS_H_
#define DIALMATE_TEXT_KEPT_RECORDS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "text/console.h"
#include "text/io_trap.h"

namespace dialmate {

class KeptRecords {
 public:
  // Names the calling statement in an error's text; callers leave it at its default.
  using Where = SourcePlace;
  static constexpr std::string_view kSuffix = ".kept";

  // fileSystem and trap must outlive this.
  KeptRecords(FileSystem& fileSystem, IoTrap& trap);

  // Places the file beside the host file `beside`, found ignoring case as the program's own
  // files beside a site's file are (dos_name.h). Closes first.
  void placeBeside(const std::string& beside);
  const std::string& path() const { return path_; }

  // Where a record came from: the file's name, the offset in it, and what tells that file
  // apart from others that had its name.
  struct Origin {
    std::string_view file;
    std::uint64_t offset = 0;
    std::string_view take;
  };
  // The bytes of a record, a piece at a time: up to `length` of them from `at` on (an offset
  // within the record) in data, fewer only at its end.
  using Source = std::function<std::string_view(std::uint64_t at, char* data, std::size_t length)>;
  // Keeps a record of `length` bytes: appends its heading, then its bytes (and a line end when
  // they end without one, so that the next heading starts a line), and true; false, with
  // nothing appended, when the file holds that record already. The records of a take come in
  // the order of their offsets (a restart comes back to an earlier one): one before the last
  // that the file holds counts as held. The file
  // is opened at the first (created mode 0600 when missing; a link or anything but a regular
  // file at its name is neither followed nor waited on). Error: 08 (also when the file cannot be
  // opened, with the line that names what stands there); what was appended stays, and the
  // record is kept again whole by a later keep.
  bool keep(const Origin& origin, std::string_view reason, std::uint64_t length,
            const Source& bytes, const Where& where = Where::current());
  // Puts what was appended on the disk, when anything was. Error: 08.
  void sync(const Where& where = Where::current());
  // Closes quietly.
  void close();

 private:
  // Finds the last heading in the file, and what it tells of the take's records there.
  void findLast(std::string_view take, const Where& where);
  // Whether the file holds the record's bytes at the offset.
  bool holdsBytesAt(std::uint64_t offset, std::uint64_t length, const Source& bytes,
                    const Where& where);
  // *end (when not null): the file's size after the bytes.
  void append(std::string_view bytes, const Where& where, std::uint64_t* end = nullptr);
  [[noreturn]] void fail(int hostCode, const Where& where, std::string explanation = {});

  FileSystem& fileSystem_;
  IoTrap& trap_;
  std::string path_;
  std::unique_ptr<File> file_;
  // The take looked at last, and whether the file holds records of it: the last one from this
  // offset in its detail log, kept for this reason, its bytes (whole or cut short) from this
  // offset in the file. The take tells the file, whatever name it was read under.
  std::string take_;
  bool takeHeld_ = false;
  std::uint64_t lastOffset_ = 0;
  std::string lastReason_;
  std::uint64_t lastBytesAt_ = 0;
  bool lineEnded_ = true;  // the file ends with a LF (or is empty)
  bool unsynced_ = false;
};

// The message of a pass that kept records aside, in red after a bell, a line for those not
// billed and one for those billed all the same ("2 accounting records not billed, kept aside in
// ipad/log/billing.txt.kept."), each counted in `what` ("accounting record"), the second
// saying how they were billed (" billed without an address"); nothing when there are none.
void showKeptRecords(Console& console, std::uint64_t notBilled, std::uint64_t billed,
                     std::string_view what, std::string_view billedHow, const std::string& path);

}  // namespace dialmate

#endif  // DIALMATE_TEXT_KEPT_RECORDS_H_
