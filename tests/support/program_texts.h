// The program's texts that tests wait for and type: the prompt it sleeps at between cycles, and
// the first-run dialog answered with the examples its prompts offer, with the DIALMATE.CFG that
// those answers make.
#ifndef DIALMATE_TESTS_SUPPORT_PROGRAM_TEXTS_H_
#define DIALMATE_TESTS_SUPPORT_PROGRAM_TEXTS_H_

#include <string>
#include <string_view>

namespace dialmate::testing_support {

// The prompt between cycles (the blank after it left out).
inline constexpr std::string_view kSleeping = "Sleeping ... (Press [*] to discontinue program)";

// The dialog's answers, key by key, from the "y" that builds the file to the "y" that saves it,
// typed in lower case.
inline const std::string kExampleKeys =
    "y"
    "i:\\ipad\\slip.usr\r"
    "k:\\radius\\users.txt\r"
    "255.255.255.0\r"
    "y"
    "y"
    "c:\\radius\\detail.txt\r"
    "i:\\ipad\\log\\billing.txt\r"
    "sl\r"
    "y";
// The file they make, saved upper case (108 bytes).
inline const std::string kExampleFile =
    "I:\\IPAD\\SLIP.USR\r\nK:\\RADIUS\\USERS.TXT\r\n255.255.255.0\r\nY\r\n"
    "C:\\RADIUS\\DETAIL.TXT\r\nI:\\IPAD\\LOG\\BILLING.TXT\r\nSL\r\n";

}  // namespace dialmate::testing_support

#endif  // DIALMATE_TESTS_SUPPORT_PROGRAM_TEXTS_H_
