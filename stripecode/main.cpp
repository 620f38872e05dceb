// stripecode: decodes the 48 stripe photograph sets of a scan in ../cavalo/
// into stripe-code images in the working directory.
#include <CLI/CLI.hpp>

#include "decoder_driver.h"

int main(int argc, char **argv) {
  CLI::App app{"Decodes the stripe photographs in ../cavalo/ into stripe-code images (BMP) in the working directory."};
  int threads = 0;
  app.add_option("--threads", threads,
                 "Worker threads (default: STRIPECODE_THREADS, else the hardware's thread count); "
                 "the output does not depend on it")
      ->check(CLI::Range(1, 1024));
  CLI11_PARSE(app, argc, argv);
  if (threads == 0) threads = defaultThreadCount();
  return runDecoder(threads);
}
