// Keeps FreeRADIUS's SQL tables in step with the users file, for a site of several RADIUS
// servers that read their users from one database: record 10 of DIALMATE.CFG.
//
// Each users pass in the FreeRADIUS form hands its entries to the list that passList gives;
// after a pass that ended, afterUsersPass makes them the site's content of the tables in one
// change (radius_database.h): an unchanged list, told by the digest that the site's last change
// recorded, costs a few statements; otherwise only the users that differ are removed and
// written, and so are users whose rows someone else changed, each named in a red line. Users
// whose names others hold (another site, or rows that no site wrote) are skipped, and a red line
// names them and who holds them; a database that cannot be reached, cannot take the change or
// refuses it shows a red message with the host's reason (any password in it hidden,
// redaction.h), and nothing of the change is made. The next pass tries again either way.
// Nothing here raises an I/O error: the users file and the accounting pass go on as usual.
#ifndef DIALMATE_CONTROL_DATABASE_SYNC_H_
#define DIALMATE_CONTROL_DATABASE_SYNC_H_

#include <string>
#include <string_view>
#include <vector>

#include "control/cycle_report.h"
#include "platform/radius_database.h"
#include "text/console.h"
#include "text/text_field.h"
#include "users/database_user_list.h"

namespace dialmate {

class DatabaseChange;

class DatabaseSync {
 public:
  // The connection field (null: no database, nothing is ever done), the database (null: none
  // to reach, nothing is done either) and the console must outlive this. The field is read at
  // each pass, so it may be loaded later; so may the site's name be set.
  DatabaseSync(const TextField& connection, RadiusDatabase* database, Console& console)
      : connection_(connection), database_(database), console_(console) {}

  // The name of the site whose users the tables get.
  void setSite(std::string site) { site_ = std::move(site); }

  // The empty list for the next pass; null when there is no database.
  DatabaseUserList* passList();
  // After a users pass that ended: makes the list the site's content of the tables. Raises
  // nothing. Done: the tables hold the list (but for users whose names others hold); Failed:
  // the change was not made; NotRun: no database.
  StepOutcome afterUsersPass();
  // Whether there is a database to change.
  bool active() const { return database_ != nullptr && !connection_.isNull(); }

 private:
  bool change();
  bool readDiffering(DatabaseChange& change);
  // The red lines of a change that was made: the users written again, the users skipped.
  void showChange();

  const TextField& connection_;
  RadiusDatabase* database_;
  Console& console_;
  std::string site_;
  DatabaseUserList list_;
  std::vector<std::string> rewritten_;
  std::vector<SkippedUser> skipped_;
};

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_DATABASE_SYNC_H_
