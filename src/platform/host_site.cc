#include "platform/host_site.h"

#include <limits.h>
#include <unistd.h>

namespace dialmate {

std::string hostSiteName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  char directory[PATH_MAX] = {};
  if (::getcwd(directory, sizeof directory) == nullptr) directory[0] = '\0';
  return std::string(host) + ":" + directory;
}

}  // namespace dialmate
