// The two forms in which a RADIUS users file can be written (record 8 of DIALMATE.CFG chooses).
#ifndef DIALMATE_USERS_USERS_FILE_FORM_H_
#define DIALMATE_USERS_USERS_FILE_FORM_H_

namespace dialmate {

enum class UsersFileForm {
  Original,    // the form of the site's own RADIUS server
  FreeRadius,  // the form that FreeRADIUS 3 loads
};

}  // namespace dialmate

#endif  // DIALMATE_USERS_USERS_FILE_FORM_H_
