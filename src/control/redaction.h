// Secrets kept off the screen and out of the journal: the texts that the program shows but did
// not write itself (libpq's messages about record 10, the last line of record 9's command) may
// hold the database's password, and each such text passes through redactedText first.
#ifndef DIALMATE_CONTROL_REDACTION_H_
#define DIALMATE_CONTROL_REDACTION_H_

#include <string>
#include <string_view>

namespace dialmate {

// How a text ends: as it was written, or where its holder had no more room, so that a secret
// may stand at its end without what would close it.
enum class TextExtent { Whole, MayBeCut };

// The text with every secret in it replaced by "***", the rest byte for byte as it was:
//  - the value after a word that holds "password" or "secret" (any case: libpq's password,
//    sslpassword, PGPASSWORD, ...) and a "=" or ":" with blanks around it or none; a value in
//    quotes up to its closing quote (a backslash escapes one character, as in libpq's
//    connection strings), otherwise up to a blank, in a URI's query up to its "&";
//  - the password of a "postgresql://user:password@" or "postgres://" URI (up to its last "@";
//    with end MayBeCut, one that runs to the end of the text without one);
//  - the token that libpq quotes when it cannot read a connection string ("missing "=" after",
//    "invalid connection option", its URI query and percent-encoding messages): it may be the
//    password itself, so it is kept only when it is one of libpq's keywords, and a token that
//    begins with "password" keeps that word and what separates it.
std::string redactedText(std::string_view text, TextExtent end = TextExtent::Whole);

// Whether the text holds a secret that redactedText would replace: a connection string with a
// password in it, for one.
bool holdsSecret(std::string_view text);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_REDACTION_H_
