/*
 * Wraps files that the crash file system hands out, so that calls on them can set off the kill or
 * another program's action. Changing calls run inside the owner's change(), which may throw Crash
 * before or after them; reads are only measured. The wrapped files of one owner share its
 * countdown.
 */
#include "platform/testing/crash_file_system.h"

namespace dialmate {
namespace {

class CrashFile : public ForwardingFile {
 public:
  CrashFile(CrashFileSystem& owner, std::unique_ptr<File> base, std::string path)
      : ForwardingFile(std::move(base)), owner_(owner), path_(std::move(path)) {}
  int readAt(std::uint64_t offset, char* data, std::size_t length, std::size_t* got) override {
    owner_.readOf(path_, length);
    return ForwardingFile::readAt(offset, data, length, got);
  }
  int writeAt(std::uint64_t offset, const char* data, std::size_t length) override {
    return owner_.change("writeAt", [&] { return ForwardingFile::writeAt(offset, data, length); });
  }
  int append(const char* data, std::size_t length, std::uint64_t* end) override {
    // taken() is asked inside the lambda because a cut applies only while change() makes the
    // crashing call: with a cut of 4, an append of 10 bytes then passes on 4.
    return owner_.change("append",
                         [&] { return ForwardingFile::append(data, owner_.taken(length), end); });
  }
  int truncate(std::uint64_t size) override {
    return owner_.change("truncate", [&] { return ForwardingFile::truncate(size); });
  }
  int syncData() override {
    int code = owner_.change("syncData", [&] { return ForwardingFile::syncData(); });
    // Not reached when change() throws, so a kill at a sync leaves the recorded durable length as
    // it was.
    if (code == 0) owner_.synced(path_, base());
    return code;
  }
  int lockExclusive() override {
    // Taking a lock may set off the waiting action, but it does not count towards the kill.
    owner_.act("lockExclusive");
    return ForwardingFile::lockExclusive();
  }

 private:
  CrashFileSystem& owner_;
  std::string path_;
};

}  // namespace

std::unique_ptr<File> CrashFileSystem::wrap(std::unique_ptr<File> file, const std::string& path) {
  return std::make_unique<CrashFile>(*this, std::move(file), path);
}

}  // namespace dialmate
