// A prefix of its own for a fuzz target, made once in
// LLVMFuzzerInitialize under $TMPDIR (scripts/fuzz gives each run a scratch
// folder and removes it afterwards). The prefix's shared-memory tag is noted
// in $TMPDIR/kel3-shm-tags, so the script also removes the objects the run
// left in /dev/shm.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/prefix/prefix.h"

namespace kel3::test {

// The prefix folder; aborts when it cannot be made.
inline std::string MakeFuzzPrefix() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kel3-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  setenv("KEL3_PREFIX", pattern.c_str(), 1);
  if (!EnsurePrefix()) std::abort();
  const std::string tags =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kel3-shm-tags";
  if (FILE* f = std::fopen(tags.c_str(), "a")) {
    std::fprintf(f, "%s\n", PrefixTag().c_str());
    std::fclose(f);
  }
  return pattern;
}

}  // namespace kel3::test
