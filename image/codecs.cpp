/*
 * Gives the program picture coding and lens correction through a shared module that is loaded at
 * the first call needing it. Each public function fetches the one shared table of function
 * pointers, returns Unavailable if its pointer is null, and otherwise forwards the call and
 * translates the integer result. The outcome of loading, good or bad, is kept for the life of the
 * process.
 */
#include "image/codecs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "base/standard_streams.h"
#include "image/codec_module.h"

namespace image {

namespace {

// Either all four pointers are set or all are null. Taking the types from the declarations in
// codec_module.h keeps them in step with that interface.
struct CodecModule {
  decltype(&stripescanCodecDecode) decode = nullptr;
  decltype(&stripescanCodecEncode) encode = nullptr;
  decltype(&stripescanLensMaps) lensMaps = nullptr;
  decltype(&stripescanLensRemap) lensRemap = nullptr;
};

// The module's place beside an installed program: BIN/../LIB/stripescan/.
std::string installedModulePath() {
  const std::string bin = base::programDirectory();
  if (bin.empty()) return std::string();
  return bin + "/" + IMAGE_CODEC_MODULE_FROM_BIN + "/" + IMAGE_CODEC_MODULE_NAME;
}

// Loads the module once: beside an installed program, else from the build's
// own path, else by its file name through the loader's search path.
const CodecModule &codecModule() {
  // Initialising a local static runs this once even when several threads arrive together. A failed
  // load is remembered too, so the message is printed once and there is no retry.
  static const CodecModule module = [] {
    CodecModule m;
    const std::string installed = installedModulePath();
    // An unknown program directory or an unreadable file leaves the handle null, which leads on to
    // the next place. The handle is never closed, so the function pointers stay valid.
    void *handle = installed.empty() || ::access(installed.c_str(), R_OK) != 0
                       ? nullptr
                       : ::dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) handle = ::dlopen(IMAGE_CODEC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) handle = ::dlopen(IMAGE_CODEC_MODULE_NAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // Describes the latest failure, that is the attempt by file name, and not the earlier ones.
      const char *why = ::dlerror();
      std::fprintf(stderr, "image codecs unavailable (only plain BMP files can be read and written): %s\n",
                   why ? why : IMAGE_CODEC_MODULE_NAME);
      return m;
    }
    m.decode = reinterpret_cast<decltype(m.decode)>(::dlsym(handle, "stripescanCodecDecode"));
    m.encode = reinterpret_cast<decltype(m.encode)>(::dlsym(handle, "stripescanCodecEncode"));
    m.lensMaps = reinterpret_cast<decltype(m.lensMaps)>(::dlsym(handle, "stripescanLensMaps"));
    m.lensRemap = reinterpret_cast<decltype(m.lensRemap)>(::dlsym(handle, "stripescanLensRemap"));
    if (m.decode == nullptr || m.encode == nullptr || m.lensMaps == nullptr || m.lensRemap == nullptr) {
      std::fprintf(stderr, "image codecs unavailable: %s lacks its functions\n", IMAGE_CODEC_MODULE_NAME);
      // Dropping a partial set lets each caller test just its own pointer.
      m = CodecModule();
    }
    return m;
  }();
  return module;
}

// Codes other than 0 and 2 count as Failed.
CodecResult resultOf(int code) {
  return code == 0 ? CodecResult::Done : code == 2 ? CodecResult::NoMemory : CodecResult::Failed;
}

}  // namespace

CodecResult codecDecode(const char *path, const unsigned char *bytes, size_t size, unsigned char **block, int *width,
                        int *height) {
  const CodecModule &m = codecModule();
  if (m.decode == nullptr) return CodecResult::Unavailable;
  return resultOf(m.decode(path, bytes, size, block, width, height));
}

CodecResult codecEncode(const char *extension, const unsigned char *buffer, int height, int width,
                        std::vector<unsigned char> &encoded) {
  const CodecModule &m = codecModule();
  if (m.encode == nullptr) return CodecResult::Unavailable;
  // Starting from null makes the free at the end harmless when encoding failed and set nothing.
  unsigned char *bytes = nullptr;
  size_t size = 0;
  const CodecResult result = resultOf(m.encode(extension, buffer, height, width, &bytes, &size));
  if (result == CodecResult::Done) {
    // The module hands over a malloc'd block, which must be released here if copying it into the
    // vector runs out of memory.
    try {
      encoded.assign(bytes, bytes + size);
    } catch (const std::bad_alloc &) {
      std::free(bytes);
      return CodecResult::NoMemory;
    }
  }
  std::free(bytes);
  return result;
}

// The maps go straight into the caller's blocks, so there is nothing to copy or free here, unlike
// in codecEncode.
CodecResult lensMaps(const double photoMatrix[9], const double coefficients[5], const double pinholeMatrix[9],
                     int width, int height, short *mapXY, unsigned short *mapFraction) {
  const CodecModule &m = codecModule();
  if (m.lensMaps == nullptr) return CodecResult::Unavailable;
  return resultOf(m.lensMaps(photoMatrix, coefficients, pinholeMatrix, width, height, mapXY, mapFraction));
}

CodecResult lensRemap(const unsigned char *src, unsigned char *dst, int width, int height, const short *mapXY,
                      const unsigned short *mapFraction) {
  const CodecModule &m = codecModule();
  if (m.lensRemap == nullptr) return CodecResult::Unavailable;
  return resultOf(m.lensRemap(src, dst, width, height, mapXY, mapFraction));
}

}  // namespace image
