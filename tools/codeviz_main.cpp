// codeviz IN.bmp OUT.png: a stripe-code image as a false-colour PNG (code as
// hue, invalid marks white, no mark black).
#include "tools/codeviz.h"

#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "base/command_line.h"

int main(int argc, char **argv) {
  CLI::App app{"Draws a stripe-code image as a false-colour PNG: the code as hue, invalid marks white, "
               "no mark black"};
  std::string in, out;
  app.add_option("IN", in, "stripe-code image (BMP)")->required();
  app.add_option("OUT", out, "picture to write (PNG)")->required();
  if (const int status = base::parseCommandLine(app, argc, argv, "codeviz"); status >= 0) return status;
  const base::Status written = tools::writeCodePicture(in, out);
  if (!written) {
    std::fprintf(stderr, "codeviz: %s\n", written.reason.c_str());
    return 1;
  }
  return 0;
}
