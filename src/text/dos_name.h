// The DOS file-name rules of the record files, and their mapping onto this host.
//
// buildDosName is pure: from the active part of a name field it takes the drive, the
// characters up to the first stop (a blank or control character, ',' or ';'), '/' as '.',
// and adds ".TXT" when no extension dot was taken; a last '.' is dropped (no extension), a
// last ':' is dropped (a device). There is no length cut.
//
// hostPathOf maps the name onto this host: the drive names no tree of its own, '\' separates
// directories, a leading '\' starts at the root, anything else at the current directory.
// findCaseBlind then matches each component against its directory's entries ignoring ASCII
// case (platform/ascii_case.h). A DOS name names one file: a component that several entries
// match (one of them bearing it exactly, say) names none of them. findHostPath goes the whole
// way from a name field: every file that the settings name is found so.
#ifndef DIALMATE_TEXT_DOS_NAME_H_
#define DIALMATE_TEXT_DOS_NAME_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "text/text_field.h"

namespace dialmate {

struct DosName {
  char drive = 0;     // the drive letter, 0 when none was given
  std::string name;   // the name after the drive and ':', with ".TXT" added where due
  bool empty = true;  // nothing was taken: the name names no file
  // The system's name: drive, ':' and name.
  std::string path() const;
};

DosName buildDosName(std::string_view activePart);

// The host path the name stands for, before the case-blind lookup; empty for an empty name.
std::string hostPathOf(const DosName& name);

// The host path with each component replaced by the entry of its directory that matches it
// ignoring ASCII case. A component that matches nothing, and everything after it, stays as
// written (a file created there gets the name as written). With clashes not null, a component
// that several entries of its directory match is looked for no further: *clashes receives the
// host path of each of them, in byte order, and that component and the rest stay as written;
// *clashes stays empty otherwise (also for a directory that may be searched but not listed,
// whose entry bearing the component exactly is taken). With clashes null, for the program's own
// files beside a site's file, an entry bearing the component exactly is taken, else the first
// in byte order.
std::string findCaseBlind(FileSystem& fileSystem, const std::string& hostPath,
                          std::vector<std::string>* clashes = nullptr);

// The host path that a name field stands for, before the case-blind lookup: hostPathOf the DOS
// name of its active part; empty for a null name.
std::string hostPathOf(const TextField& name);
// The host path that a name field stands for, as the record files open it: hostPathOf, then
// findCaseBlind (with clashes not null, *clashes as it gives them). Empty for a null name, or
// a name with nothing taken.
std::string findHostPath(FileSystem& fileSystem, const TextField& name,
                         std::vector<std::string>* clashes = nullptr);
// The identity of the file that a name field stands for (findHostPath, the links from there
// followed); false when nothing stands there, or the host cannot tell.
bool findNamedIdentity(FileSystem& fileSystem, const TextField& name, FileIdentity* identity);

}  // namespace dialmate

#endif  // DIALMATE_TEXT_DOS_NAME_H_
