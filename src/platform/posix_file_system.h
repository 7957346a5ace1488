// The host's file system through POSIX calls (see file_system.h for the contract).
#ifndef DIALMATE_PLATFORM_POSIX_FILE_SYSTEM_H_
#define DIALMATE_PLATFORM_POSIX_FILE_SYSTEM_H_

#include "platform/file_system.h"

namespace dialmate {

// Carries out the FileSystem interface on a POSIX host, so code that holds a FileSystem can work
// on the real one. The class declares no data members, so it keeps no state of its own between
// calls. Operations that open something hand it over in a unique_ptr, which makes the caller its
// owner, and keep the int return value for the outcome.
class PosixFileSystem : public FileSystem {
 public:
  int openExisting(const std::string& path, std::unique_ptr<File>* file) override;
  int openExistingNoFollow(const std::string& path, std::unique_ptr<File>* file) override;
  int createNew(const std::string& path, std::unique_ptr<File>* file) override;
  // The caller gives only the start of the name, so the full one comes back through path.
  int createUnique(const std::string& prefix, std::string* path,
                   std::unique_ptr<File>* file) override;
  int status(const std::string& path, bool followLinks, FileStatus* status) override;
  int listDirectory(const std::string& path, std::vector<std::string>* names) override;
  int rename(const std::string& from, const std::string& to) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int openOrCreate(const std::string& path, std::unique_ptr<File>* file) override;
  int remove(const std::string& path) override;
  int resolveLinks(const std::string& path, std::string* target) override;
  int readLink(const std::string& path, std::string* contents) override;
  int syncDirectory(const std::string& path) override;
  int openDirectory(const std::string& path, std::unique_ptr<Directory>* directory) override;
  // The plain bool leaves no room for an error code, unlike the int results above.
  bool accountInGroup(std::uint32_t group) override;
  std::int64_t fileTimeNow() override;
  std::string errorText(int code) override;
  std::string userName(std::uint32_t user) override;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSIX_FILE_SYSTEM_H_
