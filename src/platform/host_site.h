// The name a site goes by in the RADIUS database when DIALMATE.CFG gives none: what tells it
// from every other site, the host's name and the site directory (the program's working
// directory), as "HOST:DIRECTORY".
#ifndef DIALMATE_PLATFORM_HOST_SITE_H_
#define DIALMATE_PLATFORM_HOST_SITE_H_

#include <string>

namespace dialmate {

// The host's name as it gives it (gethostname) and the absolute path of the working directory;
// a part that the host cannot tell is left empty.
std::string hostSiteName();

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_SITE_H_
