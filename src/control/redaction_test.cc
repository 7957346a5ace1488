#include "control/redaction.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>

namespace dialmate {
namespace {

const std::string kSecret = "Sekr1tA";

TEST(Redaction, HidesEachFormOfSecretAndNothingElse) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      // Connection strings as record 10 holds them, and as a command may print them.
      {"host=db password=Sekr1tA user=radius", "host=db password=*** user=radius"},
      {"PASSWORD = Sekr1tA dbname=radius", "PASSWORD = *** dbname=radius"},
      {"password='Sekr 1tA' user=radius", "password=*** user=radius"},
      {"password='Sekr\\'1tA' user=x", "password=*** user=x"},
      {"password='Sekr1tA", "password=***"},
      {"sslpassword=Sekr1tA", "sslpassword=***"},
      {"PGPASSWORD=Sekr1tA psql -h db", "PGPASSWORD=*** psql -h db"},
      {"env PGPASSWORD=\"Sekr 1tA\" radmin", "env PGPASSWORD=*** radmin"},
      {"Password: Sekr1tA", "Password: ***"},
      {"oauth_client_secret=Sekr1tA", "oauth_client_secret=***"},
      // URIs: the password of the user part, and one in the query.
      {"postgresql://radius:Sekr1tA@db/radius", "postgresql://radius:***@db/radius"},
      {"POSTGRES://radius:Sekr1tA@db", "POSTGRES://radius:***@db"},
      {"postgresql://radius:Sek@r1tA@db:5432/radius", "postgresql://radius:***@db:5432/radius"},
      {"postgresql://radius@db/radius?sslmode=require&password=Sekr1tA&connect_timeout=5",
       "postgresql://radius@db/radius?sslmode=require&password=***&connect_timeout=5"},
      {"postgresql://db:5432/radius", "postgresql://db:5432/radius"},
      {"postgresql://radius@db/radius", "postgresql://radius@db/radius"},
      // libpq's messages, which quote what they could not read.
      {"missing \"=\" after \"password:Sekr1tA\" in connection info string",
       "missing \"=\" after \"password:***\" in connection info string"},
      {"missing \"=\" after \"passwordSekr1tA\" in connection info string",
       "missing \"=\" after \"password***\" in connection info string"},
      {"missing \"=\" after \"Sekr1tA\" in connection info string",
       "missing \"=\" after \"***\" in connection info string"},
      {"missing \"=\" after \"password\" in connection info string",
       "missing \"=\" after \"password\" in connection info string"},
      {"invalid connection option \"Sekr1tA\"", "invalid connection option \"***\""},
      {"invalid connection option \"hots\"", "invalid connection option \"***\""},
      {"missing key/value separator \"=\" in URI query parameter: \"Sekr1tA\"",
       "missing key/value separator \"=\" in URI query parameter: \"***\""},
      {"invalid percent-encoded token: \"Sek r%zz\"", "invalid percent-encoded token: \"***\""},
      {"end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://u:Sekr1tA@[::1\"",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://u:***@[::1\""},
      {"invalid URI query parameter: \"password=Sekr1tA\"",
       "invalid URI query parameter: \"password=***\""},
      // What names a password but holds none stays as it is.
      {"FATAL:  password authentication failed for user \"radius\"",
       "FATAL:  password authentication failed for user \"radius\""},
      {"fe_sendauth: no password supplied", "fe_sendauth: no password supplied"},
      {"password retrieved from file \"/root/.pgpass\"",
       "password retrieved from file \"/root/.pgpass\""},
      {"invalid integer value \"x\" for connection option \"port\"",
       "invalid integer value \"x\" for connection option \"port\""},
      {"passwords: 3 changed", "passwords: 3 changed"},
      {"password=", "password="},
      {"Enter password: ", "Enter password: "},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactedText(c.text), c.shown) << c.text;
    EXPECT_EQ(holdsSecret(c.text), std::string(c.text) != c.shown) << c.text;
  }
}

// A line that its holder cut may end in a URI's password with no "@" after it.
TEST(Redaction, ACutTextHidesAPasswordWithNothingAfterIt) {
  const std::string cut = "psql: error: postgresql://radius:Sekr1";
  EXPECT_EQ(redactedText(cut), cut);
  EXPECT_EQ(redactedText(cut, TextExtent::MayBeCut), "psql: error: postgresql://radius:***");
  EXPECT_EQ(redactedText("missing \"=\" after \"Sekr", TextExtent::MayBeCut),
            "missing \"=\" after \"***");
}

// What libpq itself says of record 10 mistyped, each a connection string that it cannot read:
// none of its messages shows the password once redacted.
TEST(Redaction, NoMessageOfLibpqAboutAMistypedConnectionStringShowsThePassword) {
  const std::string forms[] = {
      "host=db password:" + kSecret,
      "host=db password" + kSecret,
      "host=db " + kSecret,
      "host=db " + kSecret + "=x",
      "host=db password='" + kSecret,
      "postgresql://radius:" + kSecret + "@[::1",
      "postgresql://radius:" + kSecret + "@db:5432/radius?foo=1",
      "postgresql://radius:" + kSecret + "@db/radius?" + kSecret,
      "postgresql://radius@db/radius?" + kSecret + "=x=y",
      "postgresql://radius:" + kSecret + "%zz@db",
      "postgresql://radius:" + kSecret + "%00@db",
      "postgresql://radius:" + kSecret + "@db/radius?password",
      "postgresql://radius:" + kSecret + "@[]/radius",
      "postgresql://radius:" + kSecret + "@[::1]x",
      "postgresql:/" + kSecret,
  };
  for (const std::string& form : forms) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(form.c_str(), &error);
    PQconninfoFree(options);
    ASSERT_NE(error, nullptr) << form << ": libpq read it";
    const std::string message = error;
    PQfreemem(error);
    EXPECT_EQ(redactedText(message).find(kSecret), std::string::npos)
        << form << "\n  " << message;
  }
}

}  // namespace
}  // namespace dialmate
