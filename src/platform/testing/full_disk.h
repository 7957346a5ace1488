// For tests: a real file system that is full, a small tmpfs mounted in a mount namespace of
// the test process's own (so nothing outside the process sees it, and it goes with the
// process). Mounting needs privileges: where it cannot be had, available() is false and the
// test skips. Never linked into the program.
#ifndef DIALMATE_PLATFORM_TESTING_FULL_DISK_H_
#define DIALMATE_PLATFORM_TESTING_FULL_DISK_H_

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace dialmate {

class FullDisk {
 public:
  explicit FullDisk(std::filesystem::path where) : path_(std::move(where)) {
    std::filesystem::create_directories(path_);
    mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k,nr_inodes=64,mode=0755") == 0;
  }
  ~FullDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool available() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

  // Fills what room is left (a replacement file that a failed pass left may have freed some).
  void fill() {
    int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
  }

  // An empty file on the disk, made before it is filled; its path.
  std::filesystem::path emptyFile(const std::string& name) {
    std::filesystem::path file = path_ / name;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return file;
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_FULL_DISK_H_
