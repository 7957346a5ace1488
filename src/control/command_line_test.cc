/*
 * Checks how command lines are read and how the help, version and usage texts are laid out.
 * parse() builds an argv as main would get it, and the tests compare the fields of the result.
 * Many command lines are read in one process, so the tests also rely on parseCommandLine starting
 * getopt anew each time.
 */
#include "control/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dialmate {
namespace {

// Takes the words by value because argv needs writable characters that live through the call. The
// program's name goes in before any pointer is taken, as an insertion may move the strings; the
// closing null is not counted in argc.
CommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "dialmate");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(words.size()), argv.data());
}

TEST(CommandLineTest, EachCommandLineGivesItsAction) {
  using Action = CommandLine::Action;
  // The once column shows that an error drops what was read before it: "--once" alone gives true,
  // "--once now" false.
  struct Case {
    std::vector<std::string> words;
    Action action;
    bool once;
    std::string error;
  } cases[] = {
      {{}, Action::Run, false, ""},
      {{"--once"}, Action::Run, true, ""},
      {{"--on"}, Action::Run, true, ""},  // any unambiguous beginning
      {{"--help"}, Action::Help, false, ""},
      {{"--version"}, Action::Version, false, ""},
      {{"--check"}, Action::Check, false, ""},
      {{"--ch", "--help"}, Action::Help, false, ""},
      {{"--version", "--help"}, Action::Help, false, ""},
      {{"--once", "--"}, Action::Run, true, ""},
      {{"--bogus"}, Action::UsageError, false, "unrecognized option '--bogus'"},
      {{"-x"}, Action::UsageError, false, "unrecognized option '-x'"},
      {{"--help=yes"}, Action::UsageError, false, "unrecognized option '--help=yes'"},
      {{"now"}, Action::UsageError, false, "unexpected argument 'now'"},
      {{"--once", "now"}, Action::UsageError, false, "unexpected argument 'now'"},
      {{"--", "--help"}, Action::UsageError, false, "unexpected argument '--help'"},
      // A usage error wins over --help: nothing runs, and the status says the line was wrong.
      {{"--help", "--bogus"}, Action::UsageError, false, "unrecognized option '--bogus'"},
      {{"--metrics"}, Action::UsageError, false, "option '--metrics' needs an argument"},
      {{"--metrics="}, Action::UsageError, false, "option '--metrics' needs a file name"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& word : c.words) name += word + " ";
    SCOPED_TRACE(name);
    CommandLine line = parse(c.words);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.once, c.once);
    EXPECT_EQ(line.error, c.error);
  }
}

TEST(CommandLineTest, TheMetricsFileIsTheOptionsArgument) {
  EXPECT_EQ(parse({"--metrics", "/var/lib/x.prom"}).metricsPath, "/var/lib/x.prom");
  EXPECT_EQ(parse({"--once", "--metrics=m.prom"}).metricsPath, "m.prom");
  // A required argument is the next word, whatever it looks like, so "--once" is not read as an
  // option here.
  EXPECT_EQ(parse({"--metrics", "--once"}).metricsPath, "--once") << "an argument, as GNU's";
}

TEST(CommandLineTest, TheTextsNameEveryOptionAndEndTheirLines) {
  for (const char* option : {"--once", "--metrics", "--help", "--version"}) {
    EXPECT_NE(helpText().find(option), std::string::npos) << option;
  }
  for (const std::string& text : {helpText(), versionText(), usageText()}) {
    EXPECT_EQ(text.back(), '\n');
    // Walks the text from line end to line end; the length leaves out the line end itself, so a
    // line may hold 80 characters and its LF.
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
      EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    }
  }
  // "dialmate " is 9 characters and "2.2" the other 3, so a longer version that begins with 2.2
  // passes too.
  EXPECT_EQ(versionText().substr(0, 12), "dialmate 2.2");
}

}  // namespace
}  // namespace dialmate
