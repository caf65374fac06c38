// Stands in for the question box at link time in a test build of the whole program, so that the
// program can run end to end where no one can click (the Windows build under Wine):
// - $QUESTION_ANSWER names a file that holds the answer as a number (6 Yes, 7 No, anything else a
//   box that could not be shown); without it, or without the file, the answer is No;
// - each question is appended to the file named by $QUESTION_RECORD as three lines: its text, its
//   caption and "--end--", in UTF-8;
// - the line "question" is appended to the file named by $QUESTION_EVENTS, where that is set, so
//   that it takes its place among what else is recorded there.
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/question_box.h"
#include "platform/text.h"

namespace {

// Wide text as UTF-8, whether wide characters are UTF-16 (with surrogate pairs) or UTF-32.
std::string Utf8(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) {
    char32_t c = static_cast<char32_t>(*text);
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
      ++text;
    }
    char encoded[4];
    out.append(encoded, static_cast<std::size_t>(platform::EncodeUtf8(c, encoded)));
  }
  return out;
}

void Append(const char* variable, const std::string& lines) {
  if (const char* file = std::getenv(variable))
    std::ofstream(file, std::ios::app | std::ios::binary) << lines;
}

}  // namespace

int platform::AskYesNo(const wchar_t* text, const wchar_t* caption) {
  Append("QUESTION_RECORD", Utf8(text) + "\n" + Utf8(caption) + "\n--end--\n");
  Append("QUESTION_EVENTS", "question\n");
  int answer = kAnswerNo;
  if (const char* file = std::getenv("QUESTION_ANSWER")) {
    std::ifstream in(file);
    if (!(in >> answer))
      answer = kAnswerNo;
  }
  return answer;
}
