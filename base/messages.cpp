/*
 * Hands each message to the calling thread's sink, a string the caller keeps alive, or else to
 * standard output.
 */
#include "base/messages.h"

#include <cstdio>

namespace base {

namespace {
thread_local std::string *messageSink = nullptr;
}

void emitMessage(const char *text) {
  if (messageSink != nullptr)
    messageSink->append(text);
  else
    std::fputs(text, stdout);
}

void setMessageSink(std::string *sink) { messageSink = sink; }

std::string *currentMessageSink() { return messageSink; }

}  // namespace base
