#!/usr/bin/env bash
# scripts/lint's layering checks on planted trees: for each case, a tree
# holding the script, the system-call table's header and one planted file
# is made a git repository and linted (--layers); the case says whether the
# lint must pass or name the file, its line and the finding.
#   lint_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

# plant NAME PATH EXPECT CONTENT [BESIDE_PATH BESIDE_CONTENT]
#   EXPECT: "clean", or the text the lint must print for the planted file.
#   BESIDE: a second file planted with it (a service's CMakeLists.txt).
plant() {
  local name=$1 path=$2 expect=$3 content=$4 beside=${5:-} beside_content=${6:-}
  local tree="$work/$name"
  mkdir -p "$tree/scripts" "$tree/platform/base" "$tree/$(dirname "$path")"
  cp "$source/scripts/lint" "$tree/scripts/lint"
  cp "$source/platform/base/syscalls.h" "$tree/platform/base/syscalls.h"
  printf '%s\n' "$content" >"$tree/$path"
  if [ -n "$beside" ]; then
    mkdir -p "$tree/$(dirname "$beside")"
    printf '%s\n' "$beside_content" >"$tree/$beside"
  fi
  git -C "$tree" init -q
  git -C "$tree" add -A
  local output status=0
  output=$("$tree/scripts/lint" --layers 2>&1) || status=$?
  if [ "$expect" = clean ]; then
    if [ "$status" -ne 0 ]; then
      echo "FAIL $name: the lint refused a sound file:" >&2
      echo "$output" >&2
      failures=$((failures + 1))
      return
    fi
  elif [ "$status" -eq 0 ] || [[ $output != *"$path:"*"$expect"* ]]; then
    echo "FAIL $name: expected a finding '$path: ... $expect', got (exit $status):" >&2
    echo "$output" >&2
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
  passed=$((passed + 1))
}

# ---- The platform's services, ranked --------------------------------------------
plant driver_includes_windowing platform/display/driver.h \
  'includes "platform/windowing/windowing.h" of a platform service above display (windowing)' \
  '#include "platform/windowing/windowing.h"'
plant protocol_includes_tray platform/display/sni/item.cc \
  'of a platform service above display (tray)' \
  '#include "platform/tray/tray.h"'
plant registry_includes_spooler platform/registry/hive.cc \
  'of a platform service above registry (spooler)' \
  '#include "platform/spooler/spooler.h"'
plant tray_includes_display platform/tray/tray.cc clean \
  '#include "platform/base/window_records.h"
#include "platform/display/driver.h"'
plant unranked_service platform/scanner/scanner.cc \
  'a platform service without its rank in scripts/lint' \
  '#include "platform/base/win32.h"'

# ---- A service's library declares what it includes, and only services below ----------
plant include_not_declared platform/spooler/spooler.cc \
  'while platform/spooler/CMakeLists.txt does not declare registry' \
  '#include "platform/registry/registry.h"' \
  platform/spooler/CMakeLists.txt 'kel3_platform_service(spooler DEPENDS base prefix
                      SOURCES spooler.cc)'
plant include_declared platform/spooler/spooler.cc clean \
  '#include "platform/registry/registry.h"
#include "platform/spooler/backend.h"' \
  platform/spooler/CMakeLists.txt 'kel3_platform_service(spooler DEPENDS base prefix registry
                      SOURCES spooler.cc)'
plant declares_a_service_above platform/registry/CMakeLists.txt \
  'declares spooler, a platform service not below registry' \
  'kel3_platform_service(registry DEPENDS base spooler SOURCES registry.cc)'

# ---- Plug-ins made from their rows alone ----------------------------------------------
plant driver_makes_a_protocol platform/display/x11/x11_driver.cc \
  'MakeXEmbedProtocol: makes a plug-in outside its table' \
  '    protocols.push_back(x11::MakeXEmbedProtocol(loop_));'
plant spooler_makes_a_backend platform/spooler/spooler.cc \
  'MakeCupsBackend: makes a plug-in outside its table' \
  'std::unique_ptr<Backend> Cups() {
  return MakeCupsBackend("");
}'
plant test_makes_a_driver tests/windowing/windowing_test.cc \
  'MakeHeadlessDriver: makes a plug-in outside its table' \
  '  auto driver = kel3::display::MakeHeadlessDriver(loop);'
plant row_makes_it platform/spooler/backend_choice.cc clean \
  'std::unique_ptr<Backend> MakeCups(const BackendChoice& choice) {
  return MakeCupsBackend(choice.cupsServer);
}'
plant factory_declared_and_defined platform/display/x11/tray_xembed.cc clean \
  '// made from its row (MakeXEmbedProtocol(loop) in tray_protocols.cc)
std::unique_ptr<TrayProtocol> MakeXEmbedProtocol(LoopHost& loop);
std::unique_ptr<TrayProtocol> MakeXEmbedProtocol(LoopHost& loop) {
  return std::make_unique<XEmbedProtocol>(loop);
}
std::unique_ptr<Backend> MakeUnusableBackend(const std::string& why);'

# ---- The layers' libraries link downwards -------------------------------------------
plant config_links_frame config/CMakeLists.txt 'links kel3_frame, a layer not below config' \
  'add_library(kel3_config STATIC driver_key.cc)
target_link_libraries(kel3_config PUBLIC kel3_trace_log kel3_frame)'
plant command_line_links_instances command_line/CMakeLists.txt \
  'links kel3_instances, a layer not below command_line' \
  'target_link_libraries(kel3_command_line PUBLIC kel3_instances)'
plant frame_links_below frame/CMakeLists.txt clean \
  'target_link_libraries(kel3_frame PUBLIC kel3_instances kel3_command_line)'

# ---- System calls outside kel3::Sys() ---------------------------------------------
plant geteuid_direct platform/prefix/prefix.cc 'geteuid: a system call outside kel3::Sys()' \
  'uid_t Owner() {
  return geteuid();
}'
plant pthread_sigmask_direct platform/sharedmem/object_name.cc \
  'pthread_sigmask: a system call outside kel3::Sys()' \
  '  pthread_sigmask(SIG_SETMASK, &saved, nullptr);'
plant malloc_trim_qualified platform/base/idle_memory.cc \
  'malloc_trim: a system call outside kel3::Sys()' \
  '  ::malloc_trim(0);'
plant table_entry_direct platform/files/files.cc 'open: a system call outside kel3::Sys()' \
  '  const int fd = open(path, O_RDONLY | O_CLOEXEC);'
plant empty_reason platform/windowing/windowing.cc 'write: a system call outside kel3::Sys()' \
  '  const ssize_t n = ::write(fd, &byte, 1);  // not through Sys():'
plant reason_not_above_the_call platform/windowing/windowing.cc \
  'write: a system call outside kel3::Sys()' \
  '    // not through Sys(): async-signal-safe.
    const char byte = 1;
    const ssize_t n = ::write(fd, &byte, 1);'
plant through_the_table platform/prefix/prefix.cc clean \
  'uid_t Owner() {
  // geteuid() is asked of the table, so a test can be another user.
  sigset_t set;
  Sys().pthread_sigmask(SIG_SETMASK, &set, nullptr);
  stream.read(buffer, 4);
  Log("malloc_trim(0) returned");
  return kel3::Sys().geteuid();
}'
plant reason_on_the_line platform/windowing/windowing.cc clean \
  '  const ssize_t n = ::write(fd, &byte, 1);  // not through Sys(): a signal handler'
plant reason_above platform/windowing/windowing.cc clean \
  '    // not through Sys(): only async-signal-safe calls belong in a handler,
    // and a test'"'"'s replacement of the table entry need not be one.
    const ssize_t n = ::write(fd, &byte, 1);'
plant table_header_itself platform/base/syscalls.cc clean \
  '    .geteuid = ::geteuid,'

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
