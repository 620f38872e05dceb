// Console messages of the image layer and the decoder.  They go to standard
// output, unless the calling thread has set a sink: then they are appended to
// that string, so that a parallel run can print each job's messages in the
// serial order.
#pragma once

#include <string>

namespace base {

// Writes text (one or more whole lines) to standard output or to the sink.
void emitMessage(const char *text);

// Sets the calling thread's sink; null sends messages to standard output.
void setMessageSink(std::string *sink);

// The calling thread's sink (null: standard output).
std::string *currentMessageSink();

}  // namespace base
