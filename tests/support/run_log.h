// What a run of the program writes to its log, in one place: every test that reads the program's
// log (the scenarios, the end-to-end runs, the packages, the fault sweep, the commands in-process)
// compares what the reader (log_reader.h) gives with the list below, and never counts lines or
// lists a run's statements by itself. A statement added to the program, or moved, changes this
// file, and no test beside it.
//
//   EXPECT_TRUE(LogShows(log, WhatARunWrites({"StartHelper", "CleanConfig"})));
//
// Every entry is a pattern (std::regex, ECMAScript) that one statement, the line without its time
// and ids, matches whole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/log_reader.h"

namespace testing_support {

// What every run writes, and every statement the system may write.

// The logging library's markers, written without tag or line: the start marker opens the log of
// every run with the log on.
inline constexpr const char* kStartMarker = "-------log start";
inline const std::vector<std::string>& Markers() {
  static const std::vector<std::string> markers = {
      kStartMarker,
      "-------log end",
      "-------log full",
      "-------log full reset",
      "-------log reset",
      "-------log off",
      "-------log lev change",
      "-------log reload switch",
      R"(-------log full reset failed\. -?\d+(:[^\r\n]*)?)",
  };
  return markers;
}

// A statement of the program with the text `text` (a pattern), from any line of its source.
inline std::string ProgramStatement(const std::string& text) {
  return R"(\[I\]\[ *\d+\]\[tidyhand\] )" + text;
}

// The run's statement is pinned to its line in the program's source, as the log's readers know it:
// "[I][  78][tidyhand] run".
inline const std::string kRunStatement = R"(\[I\]\[  78\]\[tidyhand\] run)";

// What every run with the log on writes before its 20-second wait, line by line. A statement the
// run adds here is this one entry: the set of every statement below takes it from here.
inline std::vector<std::string> WhatARunWritesBeforeTheWait() {
  return {kStartMarker, kRunStatement};
}

// The texts of the statements the commands write after the wait (each after its tag, line and
// stem, "[I][ 119][tidyhand] "), as patterns.
inline const std::vector<std::string>& CommandStatements() {
  static const std::vector<std::string> texts = {
      "CleanConfig",               // each reset
      "StartHelper",               // each helper start
      "SHGetFolderPath failed",    // a reset without the application-data folder
      "GetModuleFileName failed",  // a helper start without the program's own folder
  };
  return texts;
}

// Any statement the system may write, and nothing glued to it: a marker, what a run writes before
// its wait, or a command's statement.
inline const std::regex& AnyStatement() {
  static const std::regex statement = [] {
    std::string alternatives;
    for (const std::string& marker : Markers())
      alternatives += (alternatives.empty() ? "" : "|") + marker;
    for (const std::string& before : WhatARunWritesBeforeTheWait())
      alternatives += "|" + before;
    for (const std::string& text : CommandStatements())
      alternatives += "|" + ProgramStatement(text);
    return std::regex(alternatives);
  }();
  return statement;
}

// What the commands write after the wait, given the text of each statement in turn: one per
// command ("CleanConfig", "StartHelper"), and a failure's where one is written
// ("SHGetFolderPath failed"). A text that is not in CommandStatements fails the test.
inline std::vector<std::string> WhatTheCommandsWrite(const std::vector<std::string>& texts) {
  std::vector<std::string> statements;
  for (const std::string& text : texts) {
    const auto& known = CommandStatements();
    if (std::find(known.begin(), known.end(), text) == known.end())
      ADD_FAILURE() << "\"" << text << "\" is no statement of the commands (run_log.h)";
    statements.push_back(ProgramStatement(text));
  }
  return statements;
}

// What a run with the log on writes, in order, when its commands write `texts`
// (WhatTheCommandsWrite): a run that ends before its commands, or has none, writes
// WhatARunWrites({}).
inline std::vector<std::string> WhatARunWrites(const std::vector<std::string>& texts) {
  std::vector<std::string> statements = WhatARunWritesBeforeTheWait();
  for (std::string& statement : WhatTheCommandsWrite(texts))
    statements.push_back(std::move(statement));
  return statements;
}

// Comparing what the reader gives with the list.

namespace run_log_detail {

inline bool Matches(const std::string& statement, const std::string& pattern) {
  return std::regex_match(statement, std::regex(pattern));
}

inline std::string Both(const std::vector<std::string>& statements,
                        const std::vector<std::string>& expected) {
  std::string text = "\nthe log shows:";
  for (const std::string& statement : statements)
    text += "\n  " + statement;
  text += "\nexpected:";
  for (const std::string& pattern : expected)
    text += "\n  " + pattern;
  return text;
}

}  // namespace run_log_detail

// Whether `statements` are `expected`, one for one and in order.
inline testing::AssertionResult StatementsAre(const std::vector<std::string>& statements,
                                              const std::vector<std::string>& expected) {
  for (std::size_t i = 0; i < std::max(statements.size(), expected.size()); ++i) {
    if (i >= statements.size() || i >= expected.size() ||
        !run_log_detail::Matches(statements[i], expected[i]))
      return testing::AssertionFailure()
             << "the statements part at line " << i + 1 << run_log_detail::Both(statements, expected);
  }
  return testing::AssertionSuccess();
}

// Whether the log `file` shows `expected`, line by line and nothing else.
inline testing::AssertionResult LogShows(const std::filesystem::path& file,
                                         const std::vector<std::string>& expected) {
  return StatementsAre(LogStatements(file), expected);
}

// Whether the log `file` shows part of `expected`, as a run shows it whose writes may fail: the
// first line, then some of the others, each whole and in order, and nothing else.
inline testing::AssertionResult LogShowsPartOf(const std::filesystem::path& file,
                                               const std::vector<std::string>& expected) {
  const std::vector<std::string> statements = LogStatements(file);
  if (statements.empty() || expected.empty() || !run_log_detail::Matches(statements[0], expected[0]))
    return testing::AssertionFailure()
           << "the first line is not the first expected" << run_log_detail::Both(statements, expected);
  std::size_t next = 1;
  for (std::size_t i = 1; i < statements.size(); ++i) {
    while (next < expected.size() && !run_log_detail::Matches(statements[i], expected[next]))
      ++next;
    if (next == expected.size())
      return testing::AssertionFailure()
             << "line " << i + 1 << " is not expected there" << run_log_detail::Both(statements, expected);
    ++next;
  }
  return testing::AssertionSuccess();
}

}  // namespace testing_support
