// Layer-internal: the libcups calls the CUPS backend makes, looked up in
// libcups.so.2 when the backend is first made. A program on the embedded
// spooler never loads libcups and the twenty libraries it pulls in, and a
// machine without libcups gets a backend that says so instead of a program
// that does not start.
#pragma once

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <string>

namespace kel3::spooler {

// clang-format off
#define KEL3_CUPS_CALLS(X) \
  X(cupsDoAuthentication) \
  X(cupsEncryption) \
  X(cupsServer) \
  X(cupsSetPasswordCB2) \
  X(cupsSetServer) \
  X(cupsUser) \
  X(httpClearFields) \
  X(httpClose) \
  X(httpConnect2) \
  X(httpEncryption) \
  X(httpFlush) \
  X(httpGetAuthString) \
  X(httpPost) \
  X(httpReconnect2) \
  X(httpSetField) \
  X(httpSetLength) \
  X(httpSetTimeout) \
  X(httpStatus) \
  X(httpUpdate) \
  X(httpWrite2) \
  X(ippAddBoolean) \
  X(ippAddInteger) \
  X(ippAddString) \
  X(ippAddStrings) \
  X(ippDelete) \
  X(ippErrorString) \
  X(ippFindAttribute) \
  X(ippFirstAttribute) \
  X(ippGetBoolean) \
  X(ippGetCount) \
  X(ippGetGroupTag) \
  X(ippGetInteger) \
  X(ippGetName) \
  X(ippGetStatusCode) \
  X(ippGetString) \
  X(ippGetValueTag) \
  X(ippLength) \
  X(ippNew) \
  X(ippNewRequest) \
  X(ippNextAttribute) \
  X(ippPort) \
  X(ippRead) \
  X(ippSetState) \
  X(ippWrite)
// clang-format on

struct CupsCalls {
#define KEL3_CUPS_MEMBER(name) decltype(&::name) name = nullptr;
  KEL3_CUPS_CALLS(KEL3_CUPS_MEMBER)
#undef KEL3_CUPS_MEMBER
};

// The calls, loaded by the first call that finds them all and kept for the
// process's life (libcups keeps per-thread state that must not be
// unloaded); null when the library or one of its calls cannot be found,
// with *why saying which.
const CupsCalls* LoadCups(std::string* why);

}  // namespace kel3::spooler
