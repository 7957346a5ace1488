// How a user's name and password stand in FreeRADIUS's SQL tables (radcheck, radreply), so that
// its `sql` module, as Debian packages it, finds the user by that name and reads the password
// back as exactly itself (README, record 10).
#ifndef DIALMATE_USERS_FREERADIUS_SQL_SYNTAX_H_
#define DIALMATE_USERS_FREERADIUS_SQL_SYNTAX_H_

#include <string>
#include <string_view>

namespace dialmate {

// Appends the UserName that the module looks up for the name (as the server reads the name
// from the users file: freeradius_syntax.h). The module puts the request's User-Name into its
// query printed as a double-quoted string would hold it (a backslash and a double quote get a
// backslash before them, CR, LF and TAB become \r, \n and \t, any other control byte and any
// byte that is no part of a well-formed UTF-8 character a backslash and three octal digits),
// then with every byte of that outside its packaged safe_characters ("@", letters, digits, ".",
// "-", "_", ":", "/" and the blank) written as "=" and two upper-case hex digits; a UTF-8
// character of more than one byte stays as it is in both steps. So "o'brien" is "o=27brien";
// the mapping is one to one, so no other name is looked up as the same row.
void appendSqlUserName(std::string_view name, std::string& out);

// Appends the Value of the Cleartext-Password check item that the module reads as password.
// The module takes the quotes off a value that begins and ends with the same one of ' " `
// (expanding it when that is a back quote), then reads it once through the escapes of a
// double-quoted string (\\, \n, \r, \t and a backslash with three octal digits). So each
// backslash is written as two; each control byte, DEL and byte above 127 as a backslash and
// three octal digits (the value is plain ASCII whatever the database's encoding); and a leading
// quote character also as its octal escape, so that no value begins with one.
void appendSqlPasswordValue(std::string_view password, std::string& out);

// The length of the well-formed UTF-8 character at the start of text when it has more than one
// byte (2 to 4); 0 otherwise.
std::size_t multiByteCharacter(std::string_view text);

}  // namespace dialmate

#endif  // DIALMATE_USERS_FREERADIUS_SQL_SYNTAX_H_
