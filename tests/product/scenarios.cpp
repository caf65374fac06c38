/*
 * Defines the product scenarios, each a function that drives the program under test through an
 * Installation and checks what it leaves behind: the console, the files under the user's Vistrel
 * folder, the log, the calls recorded by the statistics library and the helper's own record. Each
 * scenario gets one Installation and runs the program several times against it, and Asked() and
 * Recorded() keep growing across those runs, so counts are taken as differences or as totals for
 * the whole scenario. kScenarios pairs each function with its name, and Scenarios() hands that
 * table out, one test per platform and scenario.
 */
#include "tests/product/scenarios.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_log.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// The exact text and title every box asked for must carry; they are compared together as one
// Question.
const std::string kQuestion = "是否重置用户配置？该操作将删除所有配置内容！";
const std::string kCaption = "Vistrel看图";

// Every path here is built from AppData() at the moment of the call, so after MoveAppData or
// SetRelativeAppData the same helpers point at the new folder.
std::filesystem::path Vistrel(const Installation& app) {
  return app.AppData() / "Vistrel";
}
std::filesystem::path LogFile(const Installation& app) {
  return Vistrel(app) / "Log/tidyhand.log";
}
// The switch file is the log's name with ".on" appended; an empty file is enough, as only its
// presence is looked for.
void SwitchLogOn(const Installation& app) {
  WriteFile(LogFile(app).string() + ".on", "");
}

// Only the arguments are set; the run keeps ProgramRun's defaults, so it is not as_shipped and has
// no search folder.
RunResult Tidyhand(Installation& app, const std::vector<std::string>& arguments) {
  ProgramRun run;
  run.arguments = arguments;
  return app.Run(run);
}

// Exit code 0 and not a word on the console, whatever happened.
void ExpectQuietEnd(const RunResult& run) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "") << "nothing on the console";
}

// The helper's records, once `count` of them have arrived (it runs on after the program has
// ended) and a helper started besides would have left its mark too.
std::vector<std::string> HelperRuns(const Installation& app, std::size_t count) {
  // A missing record file counts as no runs at all, so a helper that never started gives an empty
  // list rather than an error.
  const std::filesystem::path record = Vistrel(app) / "Log/vrhelper.log";
  const auto runs = [&] {
    return std::filesystem::exists(record) ? SplitLines(ReadFile(record)) : std::vector<std::string>{};
  };
  // The result of the wait is not checked: after 30 seconds the caller still gets whatever
  // arrived, and its own size check fails. With count 0 the wait ends at once and only the
  // settling time below is spent.
  WaitUntil([&] { return runs().size() >= count; }, 30s);
  // Waiting out HelperSettles even after enough records have arrived lets an extra, unwanted start
  // show up before the list is returned.
  SleepFor(app.HelperSettles());
  return runs();
}

// The time of day of a log line, in milliseconds.
long long LineTime(const std::string& line) {
  std::smatch match;
  // A line without the prefix gives -1, which the caller's difference then exposes.
  if (!std::regex_search(line, match, LinePrefix()))
    return -1;
  // Groups 3 to 6 are taken as hours, minutes, seconds and milliseconds: 23:59:58.250 gives
  // ((23*60+59)*60+58)*1000+250 = 86398250.
  return ((std::stoll(match[3]) * 60 + std::stoll(match[4])) * 60 + std::stoll(match[5])) * 1000 +
         std::stoll(match[6]);
}

// Each case lists the arguments of one run and how many questions it must ask: the switch is
// matched whole and in any case, it is asked once per occurrence, and no arguments at all also
// asks once.
void AsksOncePerCleanAndNeverForOtherArguments(Installation& app) {
  struct Case {
    std::vector<std::string> arguments;
    std::size_t questions;
  } cases[] = {
      {{}, 1},
      {{"--CLEAN", "--clean"}, 2},
      {{"--clean=1"}, 0},
      {{"-clean"}, 0},
      {{"clean"}, 0},
      {{""}, 0},
      {{"--Clean", "x"}, 1},
      {{"--cleanx", " --clean"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // Asked() holds every question of the scenario so far, so only this run's share is compared.
    const std::size_t before = app.Asked().size();
    ExpectQuietEnd(Tidyhand(app, c.arguments));
    EXPECT_EQ(app.Asked().size() - before, c.questions);
  }
  // All four questions asked above (1 + 2 + 1) must carry the same text and title.
  for (const Question& question : app.Asked())
    EXPECT_EQ(question, (Question{kQuestion, kCaption}));
}

void YesDeletesOnlyTheConfigurationAndNoKeepsIt(Installation& app) {
  const std::filesystem::path config = Vistrel(app) / "config.ini";
  WriteFile(config, "[view]\r\n");
  WriteFile(Vistrel(app) / "recent.ini", "keep");
  // Neither a No nor a box that could not be shown may touch the configuration.
  for (const Answer answer : {Answer::kNo, Answer::kNotShown}) {
    app.SetAnswer(answer);
    ExpectQuietEnd(Tidyhand(app, {"--clean"}));
    EXPECT_EQ(ReadFile(config), "[view]\r\n") << "answered " << static_cast<int>(answer);
  }
  // Yes twice: the second question finds nothing left to delete, and says nothing of it.
  app.SetAnswer(Answer::kYes);
  // Two questions come from this one run, which brings the scenario's total to 4 with the two
  // above.
  ExpectQuietEnd(Tidyhand(app, {"--clean", "--clean"}));
  EXPECT_EQ(app.Asked().size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(config));
  // Only the file goes; the Vistrel folder and its other files, such as recent.ini, stay.
  EXPECT_TRUE(std::filesystem::is_directory(Vistrel(app)));
  EXPECT_EQ(ReadFile(Vistrel(app) / "recent.ini"), "keep");
}

// The program as it ships, at its own speed, where no box can be shown (Linux without a display,
// Windows under Wine without one): the run waits its 20 seconds before any command, and a box
// that cannot be shown is no Yes.
void AsShippedWithoutADisplayTheRunWaitsAndKeepsTheConfiguration(Installation& app) {
  const std::filesystem::path config = Vistrel(app) / "config.ini";
  WriteFile(config, "[view]\r\n");
  SwitchLogOn(app);
  ProgramRun run;
  run.arguments = {"--clean"};
  run.as_shipped = true;
  const RunResult result = app.Run(run);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // The run as shipped includes the program's own 20-second wait, so it takes at least that and
  // stays under 30 seconds.
  EXPECT_GE(result.elapsed, 20s);
  EXPECT_LT(result.elapsed, 30s);
  EXPECT_EQ(ReadFile(config), "[view]\r\n");
  EXPECT_TRUE(app.Asked().empty()) << "no box was asked for without a display";
  ASSERT_TRUE(LogShows(LogFile(app), WhatARunWrites({"CleanConfig"})));
  const auto lines = LogLines(LogFile(app));
  // The number of lines written before the wait is also the index of the first line after it: with
  // three lines before, lines[3] is compared with lines[2].
  const std::size_t command = WhatARunWritesBeforeTheWait().size();
  long long waited = LineTime(lines[command]) - LineTime(lines[command - 1]);
  // Example: 23:59:50.000 (86390000) before and 00:00:12.000 (12000) after give -86378000, and
  // adding a day's 86400000 milliseconds restores 22000.
  if (waited < 0)
    waited += 24 * 3600 * 1000;  // the wait went past midnight
  EXPECT_GE(waited, 20000) << "between the last line before the wait and the command";
  EXPECT_LT(waited, 25000);
  const std::string folder = app.ProgramFolder().filename().string();
  // Each recorded call is prefixed by the folder name of the library that made it; there is no
  // "question" entry, as no box was shown.
  EXPECT_EQ(app.Recorded(),
            (std::vector<std::string>{folder + " StartStat", folder + " SendStatUrl tyhand run",
                                      folder + " WaitStatComplete 2000"}))
      << "the run went on to its end";
}

void EveryRunDeletesTheOldLogAndWritesNoneWithoutTheSwitchFile(Installation& app) {
  WriteFile(LogFile(app), "an earlier run\r\n");
  // The old log is deleted even though this run has no switch file and an argument the program
  // does not act on.
  ExpectQuietEnd(Tidyhand(app, {"--ignored"}));
  EXPECT_FALSE(std::filesystem::exists(LogFile(app)));
}

void WithTheSwitchFileTheLogHoldsTheRunWithItsIds(Installation& app) {
  WriteFile(LogFile(app), "an earlier run\r\n");
  SwitchLogOn(app);
  const RunResult run = Tidyhand(app, {"--clean"});
  ExpectQuietEnd(run);
  const std::string bytes = ReadFile(LogFile(app));
  ASSERT_TRUE(LogShows(LogFile(app), WhatARunWrites({"CleanConfig"}))) << bytes;
  // The log ends with a CRLF line end, like every line in it.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  const auto lines = LogLines(LogFile(app));
  const std::optional<std::string> ids = app.LogIds(run);
  std::string first_ids;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[i], match, LinePrefix())) << lines[i];
    // The ids are what the prefix match covers after its first 19 characters; every line must
    // carry the same ones.
    const std::string line_ids = lines[i].substr(19, match.length() - 19);
    if (i == 0)
      first_ids = line_ids;
    EXPECT_EQ(line_ids, first_ids) << "one process, one thread";
    // LogIds may give nothing for a run, and then only the lines' agreement with each other is
    // checked.
    if (ids) {
      EXPECT_EQ(line_ids, *ids);
    }
  }
}

void WithoutTheStatisticsLibraryTheRunEndsAfterTheWaitAndDoesNothing(Installation& app) {
  // With the library gone nothing after the wait happens, even with a signed helper beside the
  // program, a Yes answer and both switches.
  std::filesystem::remove(app.ProgramFolder() / "kitbase.dll");
  app.PlaceHelper(app.ProgramFolder() / "vrhelper.exe", kAcceptedPublisher);
  WriteFile(Vistrel(app) / "config.ini", "[view]\r\n");
  SwitchLogOn(app);
  app.SetAnswer(Answer::kYes);
  ExpectQuietEnd(Tidyhand(app, {"--optimize", "--clean"}));
  EXPECT_TRUE(LogShows(LogFile(app), WhatARunWrites({}))) << "nothing after the wait";
  EXPECT_TRUE(app.Asked().empty());
  EXPECT_TRUE(std::filesystem::exists(Vistrel(app) / "config.ini"));
  EXPECT_TRUE(HelperRuns(app, 0).empty());
  // The program as it ships: the run ends after its 20 seconds, not before.
  ProgramRun as_shipped;
  as_shipped.arguments = {"--optimize", "--clean"};
  as_shipped.as_shipped = true;
  const RunResult run = app.Run(as_shipped);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_GE(run.elapsed, 20s);
  EXPECT_LT(run.elapsed, 30s);
  EXPECT_TRUE(std::filesystem::exists(Vistrel(app) / "config.ini"));
  EXPECT_TRUE(HelperRuns(app, 0).empty());
}

void TheSignedHelperStartsBeforeTheQuestionWithNoArguments(Installation& app) {
  app.PlaceHelper(app.ProgramFolder() / "vrhelper.exe", kAcceptedPublisher);
  SwitchLogOn(app);
  ExpectQuietEnd(Tidyhand(app, {"--optimize", "--clean"}));
  // The helper's start line comes before the configuration reset in the log.
  EXPECT_TRUE(LogShows(LogFile(app), WhatARunWrites({"StartHelper", "CleanConfig"})));
  const auto runs = HelperRuns(app, 1);
  ASSERT_EQ(runs.size(), 1u);
  // The helper's record names the folder it ran in, as the Installation shows it, and its argument
  // count.
  EXPECT_NE(runs[0].find("ran in \"" + app.Shown(app.Scratch()) + "\" with 0 arguments:"), std::string::npos)
      << runs[0];
}

void TheSwitchTwiceStartsTheHelperTwice(Installation& app) {
  app.PlaceHelper(app.ProgramFolder() / "vrhelper.exe", kAcceptedPublisher);
  // The switch is matched in any case and each occurrence starts the helper once, so two records
  // must arrive.
  ExpectQuietEnd(Tidyhand(app, {"--optimize", "--OPTIMIZE"}));
  EXPECT_EQ(HelperRuns(app, 2).size(), 2u);
}

// Accepted copies sit only in the scratch folder and in a folder put on the search path; the log
// still shows the start step, but no copy may run.
void AHelperOnlyOnTheSearchPathOrInTheCurrentFolderIsNeverStarted(Installation& app) {
  app.PlaceHelper(app.Scratch() / "vrhelper.exe", kAcceptedPublisher);
  app.PlaceHelper(app.Scratch() / "search/vrhelper.exe", kAcceptedPublisher);
  SwitchLogOn(app);
  ProgramRun run;
  run.arguments = {"--optimize"};
  run.search_folder = app.Scratch() / "search";
  ExpectQuietEnd(app.Run(run));
  EXPECT_TRUE(LogShows(LogFile(app), WhatARunWrites({"StartHelper"})));
  EXPECT_TRUE(HelperRuns(app, 0).empty());
}

void AnUnsignedAChangedOrAnUnlistedHelperIsRefused(Installation& app) {
  const std::filesystem::path helper = app.ProgramFolder() / "vrhelper.exe";
  struct Case {
    const char* what;
    std::string publisher;
    bool changed;
  } cases[] = {
      {"unsigned", "", false},
      {"signed by a publisher not on the list", "Someone Else Ltd.", false},
      {"changed after signing", kAcceptedPublisher, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.PlaceHelper(helper, c.publisher);
    // One letter of the recorded text is changed, so the file no longer matches its signature yet
    // still runs and would leave a record.
    if (c.changed) {
      // A letter of the text the helper records: changed, it would still run and be seen.
      std::string bytes = ReadFile(helper);
      const std::size_t text = bytes.find("vrhelper ran in");
      ASSERT_NE(text, std::string::npos);
      bytes[text] = 'V';
      WriteFile(helper, bytes);
    }
    ExpectQuietEnd(Tidyhand(app, {"--optimize"}));
    EXPECT_TRUE(HelperRuns(app, 0).empty());
  }
  // Placing an accepted copy again shows that each refusal came from the case itself and not from
  // the installation.
  app.PlaceHelper(helper, kAcceptedPublisher);
  ExpectQuietEnd(Tidyhand(app, {"--optimize"}));
  EXPECT_EQ(HelperRuns(app, 1).size(), 1u) << "signed again by an accepted publisher";
}

void TheLibraryBesideTheProgramComesFirstAndTheCloseComesLast(Installation& app) {
  // If this "no_start" copy above the program were used, StartStat would be missing from the
  // record, so the full sequence proves the one beside the program was taken.
  app.PlaceStatisticsLibrary("no_start", app.ProgramFolder().parent_path());  // not looked at
  ExpectQuietEnd(Tidyhand(app, {"--clean"}));
  const std::string beside = app.ProgramFolder().filename().string();
  // The question comes between the send and the final wait with its 2000.
  EXPECT_EQ(app.Recorded(),
            (std::vector<std::string>{beside + " StartStat", beside + " SendStatUrl tyhand run", "question",
                                      beside + " WaitStatComplete 2000"}));
}

void TheFolderAboveTheProgramIsTheSecondPlace(Installation& app) {
  std::filesystem::remove(app.ProgramFolder() / "kitbase.dll");
  app.PlaceStatisticsLibrary("all", app.ProgramFolder().parent_path());
  ExpectQuietEnd(Tidyhand(app, {"--clean"}));
  // Entries are prefixed by the name of the folder above the program, the one the library was
  // found in.
  const std::string above = app.ProgramFolder().parent_path().filename().string();
  EXPECT_EQ(app.Recorded(), (std::vector<std::string>{above + " StartStat", above + " SendStatUrl tyhand run",
                                                      "question", above + " WaitStatComplete 2000"}));
}

void ALibraryOnlyInTheCurrentFolderOrOnTheSearchPathIsMissing(Installation& app) {
  std::filesystem::remove(app.ProgramFolder() / "kitbase.dll");
  app.PlaceStatisticsLibrary("all", app.Scratch());
  app.PlaceStatisticsLibrary("all", app.Scratch() / "libraries");
  ProgramRun run;
  run.arguments = {"--clean"};
  run.search_folder = app.Scratch() / "libraries";
  ExpectQuietEnd(app.Run(run));
  // Without a library nothing is recorded, and neither is the question, since the run does nothing
  // after its wait.
  EXPECT_TRUE(app.Recorded().empty()) << "no library, no question, no close";
}

void AMissingExportIsLeftOutAndTheRunGoesOn(Installation& app) {
  const std::string beside = app.ProgramFolder().filename().string();
  const std::string start = beside + " StartStat";
  const std::string send = beside + " SendStatUrl tyhand run";
  const std::string wait = beside + " WaitStatComplete 2000";
  struct Case {
    const char* variant;
    std::vector<std::string> calls;
  } cases[] = {
      {"no_start", {send, "question", wait}},
      {"no_send", {start, "question", wait}},
      {"no_wait", {start, send, "question"}},
  };
  // The totals after the previous case, so each case compares only the calls its own run added:
  // after "no_start" leaves three entries, "no_send" starts its slice at index 3.
  std::vector<std::string> recorded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    // Each variant replaces the library beside the program, which keeps the other two calls and
    // the question.
    app.PlaceStatisticsLibrary(c.variant, app.ProgramFolder());
    ExpectQuietEnd(Tidyhand(app, {"--clean"}));
    const auto all = app.Recorded();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(recorded.size()), all.end()),
              c.calls);
    recorded = all;
  }
}

void TheShippedCompanionsRecordTheRunAndTheHelperRuns(Installation& app) {
  app.PlaceStatisticsLibrary("shipped", app.ProgramFolder());
  app.PlaceHelper(app.ProgramFolder() / "vrhelper.exe", kAcceptedPublisher);
  ExpectQuietEnd(Tidyhand(app, {"--optimize"}));
  // The shipped library writes its events under the Vistrel folder in stat/events.jsonl, one JSON
  // object per line.
  const std::string events = ReadFile(Vistrel(app) / "stat/events.jsonl");
  EXPECT_NE(events.find(R"("short_name":"tyhand","action":"run")"), std::string::npos) << events;
  EXPECT_EQ(HelperRuns(app, 1).size(), 1u);
}

// A user whose application-data folder has a name outside ASCII, as a Chinese user name gives it:
// that folder is the one worked on, and the one the companions use, and no other.
void AnApplicationDataFolderWithAChineseNameIsTheOneWorkedOn(Installation& app) {
  const std::filesystem::path first = Vistrel(app);
  WriteFile(first / "config.ini", "[view]\r\n");
  // After the move the old folder's copy must stay untouched, showing that only the new folder is
  // used.
  app.MoveAppData(app.Scratch() / std::filesystem::path(u8"用户/张三/AppData"));
  ASSERT_NE(Vistrel(app), first);
  WriteFile(Vistrel(app) / "config.ini", "[view]\r\n");
  SwitchLogOn(app);
  app.PlaceStatisticsLibrary("shipped", app.ProgramFolder());
  app.PlaceHelper(app.ProgramFolder() / "vrhelper.exe", kAcceptedPublisher);
  app.SetAnswer(Answer::kYes);
  ExpectQuietEnd(Tidyhand(app, {"--optimize", "--clean"}));
  EXPECT_FALSE(std::filesystem::exists(Vistrel(app) / "config.ini"));
  EXPECT_EQ(ReadFile(first / "config.ini"), "[view]\r\n");
  EXPECT_TRUE(LogShows(LogFile(app), WhatARunWrites({"StartHelper", "CleanConfig"})));
  // The statistics events land in the moved folder too.
  EXPECT_NE(ReadFile(Vistrel(app) / "stat/events.jsonl").find(R"("action":"run")"), std::string::npos);
  EXPECT_EQ(HelperRuns(app, 1).size(), 1u);
}

// A user whose application-data folder fits the path limit but leaves no room for the viewer's
// files: no cut or relative name stands in for them, so nothing is deleted and no log is written.
void AnApplicationDataFolderTooLongForItsFilesKeepsThem(Installation& app) {
  std::filesystem::path folder = app.Scratch() / "long";
  ASSERT_LT(app.Shown(folder).size(), 245u) << "the scratch folder's own path is too long for this";
  // Pads the name with 'l' to exactly 245 shown characters: a 40-character scratch path gets 205
  // of them.
  folder += std::string(245 - app.Shown(folder).size(), 'l');
  // 245 plus the 19 characters of \Vistrel\config.ini makes 264, beyond the 259 a name may have.
  ASSERT_EQ(app.Shown(folder).size(), 245u) << "245 + \\Vistrel\\config.ini is past the limit";
  const std::filesystem::path first = Vistrel(app);
  WriteFile(first / "config.ini", "[view]\r\n");
  app.MoveAppData(folder);
  WriteFile(Vistrel(app) / "config.ini", "[view]\r\n");
  WriteFile(LogFile(app), "an earlier run\r\n");
  SwitchLogOn(app);
  // Bait where a name cut at the limit (259 characters and the terminator) or a name relative to
  // the current folder would lead, switch files included.
  const std::vector<std::filesystem::path> baits = {Vistrel(app) / "confi",
                                                    Vistrel(app) / "Log/t",
                                                    Vistrel(app) / "Log/t.on",
                                                    app.Scratch() / "Vistrel/config.ini",
                                                    app.Scratch() / "Vistrel/Log/tidyhand.log",
                                                    app.Scratch() / "Vistrel/Log/tidyhand.log.on"};
  // With 245 + "\Vistrel\" making 254, a name cut at 259 ends after five more characters, which
  // gives "confi" and "Log\t".
  for (const std::filesystem::path& bait : baits)
    WriteFile(bait, "bait");
  app.SetAnswer(Answer::kYes);
  ExpectQuietEnd(Tidyhand(app, {"--clean"}));
  // The question is still asked even though no file can be reached.
  EXPECT_EQ(app.Asked().size(), 1u);
  EXPECT_EQ(ReadFile(Vistrel(app) / "config.ini"), "[view]\r\n");
  EXPECT_EQ(ReadFile(LogFile(app)), "an earlier run\r\n");
  // The first copy belongs to a folder that is no longer the user's, so a Yes must not reach it.
  EXPECT_EQ(ReadFile(first / "config.ini"), "[view]\r\n") << "the folder it was before is not the user's now";
  for (const std::filesystem::path& bait : baits)
    EXPECT_EQ(ReadFile(bait), "bait") << bait;
}

// A user whose application-data folder is set to a name relative to the current folder: whatever
// lies under that name there is no file of the user's, so it is neither deleted nor logged to. (On
// Linux the desktop's own folder stands in; on Windows the run goes on without any.)
void ARelativeApplicationDataFolderIsNeverTakenFromTheCurrentFolder(Installation& app) {
  // Two spellings of a relative name, with and without a leading "./", each set up with a
  // configuration, an old log and a switch file.
  for (const char* name : {"reldata", "./rel2"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path relative = app.Scratch() / name / "Vistrel";
    WriteFile(relative / "config.ini", "[view]\r\n");
    WriteFile(relative / "Log/tidyhand.log", "an earlier run\r\n");
    WriteFile(relative / "Log/tidyhand.log.on", "");
    app.SetRelativeAppData(name);
    app.SetAnswer(Answer::kYes);
    ExpectQuietEnd(Tidyhand(app, {"--clean"}));
    EXPECT_EQ(ReadFile(relative / "config.ini"), "[view]\r\n");
    EXPECT_EQ(ReadFile(relative / "Log/tidyhand.log"), "an earlier run\r\n");
  }
  // One question for each name, even though neither folder may be touched.
  EXPECT_EQ(app.Asked().size(), 2u) << "the question is asked all the same";
}

// The names here are the scenario names the tests are registered under; the comments group them by
// the part of the program they cover.
constexpr Scenario kScenarios[] = {
    // The entry and the configuration reset.
    {"AsksOncePerCleanAndNeverForOtherArguments", AsksOncePerCleanAndNeverForOtherArguments},
    {"YesDeletesOnlyTheConfigurationAndNoKeepsIt", YesDeletesOnlyTheConfigurationAndNoKeepsIt},
    {"AsShippedWithoutADisplayTheRunWaitsAndKeepsTheConfiguration",
     AsShippedWithoutADisplayTheRunWaitsAndKeepsTheConfiguration},
    {"EveryRunDeletesTheOldLogAndWritesNoneWithoutTheSwitchFile",
     EveryRunDeletesTheOldLogAndWritesNoneWithoutTheSwitchFile},
    {"WithTheSwitchFileTheLogHoldsTheRunWithItsIds", WithTheSwitchFileTheLogHoldsTheRunWithItsIds},
    {"AnApplicationDataFolderWithAChineseNameIsTheOneWorkedOn",
     AnApplicationDataFolderWithAChineseNameIsTheOneWorkedOn},
    {"AnApplicationDataFolderTooLongForItsFilesKeepsThem",
     AnApplicationDataFolderTooLongForItsFilesKeepsThem},
    {"ARelativeApplicationDataFolderIsNeverTakenFromTheCurrentFolder",
     ARelativeApplicationDataFolderIsNeverTakenFromTheCurrentFolder},
    // The statistics client.
    {"WithoutTheStatisticsLibraryTheRunEndsAfterTheWaitAndDoesNothing",
     WithoutTheStatisticsLibraryTheRunEndsAfterTheWaitAndDoesNothing},
    {"TheLibraryBesideTheProgramComesFirstAndTheCloseComesLast",
     TheLibraryBesideTheProgramComesFirstAndTheCloseComesLast},
    {"TheFolderAboveTheProgramIsTheSecondPlace", TheFolderAboveTheProgramIsTheSecondPlace},
    {"ALibraryOnlyInTheCurrentFolderOrOnTheSearchPathIsMissing",
     ALibraryOnlyInTheCurrentFolderOrOnTheSearchPathIsMissing},
    {"AMissingExportIsLeftOutAndTheRunGoesOn", AMissingExportIsLeftOutAndTheRunGoesOn},
    // The helper launch.
    {"TheSignedHelperStartsBeforeTheQuestionWithNoArguments",
     TheSignedHelperStartsBeforeTheQuestionWithNoArguments},
    {"TheSwitchTwiceStartsTheHelperTwice", TheSwitchTwiceStartsTheHelperTwice},
    {"AHelperOnlyOnTheSearchPathOrInTheCurrentFolderIsNeverStarted",
     AHelperOnlyOnTheSearchPathOrInTheCurrentFolderIsNeverStarted},
    {"AnUnsignedAChangedOrAnUnlistedHelperIsRefused", AnUnsignedAChangedOrAnUnlistedHelperIsRefused},
    {"TheShippedCompanionsRecordTheRunAndTheHelperRuns", TheShippedCompanionsRecordTheRunAndTheHelperRuns},
};

}  // namespace

// The table is static, so references to its entries stay valid for the whole test run.
std::span<const Scenario> Scenarios() {
  return kScenarios;
}

}  // namespace testing_support
