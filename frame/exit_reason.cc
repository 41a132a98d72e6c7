// The noted cause of a run's end (see exit_reason.h).
#include "frame/exit_reason.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// One record per process: noted makes the first cause win, said keeps the entry from writing the
// line a second time.
struct Note {
  bool noted = false;
  bool said = false;
  ExitCode code = ExitCode::kOk;
  char line[1024] = {};
};

// A function-local static, so every function here shares the same record.
Note& TheNote() {
  static Note note;
  return note;
}

}  // namespace

void NoteExit(ExitCode code, const char* format, ...) {
  Note& note = TheNote();
  // A later cause is only a consequence of the first, so it is dropped.
  if (note.noted) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(note.line, sizeof note.line, format, args);
  va_end(args);
  note.noted = true;
  note.code = code;
}

void NoteExitCode(ExitCode code) {
  Note& note = TheNote();
  if (note.noted) return;
  note.noted = true;
  note.code = code;
  // An empty line makes the entry write nothing, since the platform has already spoken.
  note.line[0] = '\0';
}

void AppendExitDetail(const char* format, ...) {
  Note& note = TheNote();
  // A code-only note has no line to extend.
  if (!note.noted || note.line[0] == '\0') return;
  const size_t used = std::strlen(note.line);
  va_list args;
  va_start(args, format);
  // Writes after the used bytes; at 1023 used, the size is 1 and only the terminator is rewritten.
  std::vsnprintf(note.line + used, sizeof note.line - used, format, args);
  va_end(args);
}

void SayExitLineNow() {
  Note& note = TheNote();
  if (!note.noted || note.said || note.line[0] == '\0') return;
  std::fprintf(stderr, "%s\n", note.line);
  std::fflush(stderr);
  note.said = true;
}

void SayNow(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

bool ExitLineSaid() {
  return TheNote().said;
}

bool ExitNoted() {
  return TheNote().noted;
}

ExitCode NotedExitCode() {
  return TheNote().code;
}

const char* NotedExitLine() {
  return TheNote().line;
}

void ClearExitNote() {
  // Assigning a fresh Note resets noted, said, code and line together.
  TheNote() = Note();
}
