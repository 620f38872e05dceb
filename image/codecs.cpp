#include "image/codecs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "base/standard_streams.h"
#include "image/codec_module.h"
#include "image/lens_module.h"

namespace image {

namespace {

struct CodecModule {
  decltype(&stripescanCodecDecode) decode = nullptr;
  decltype(&stripescanCodecEncode) encode = nullptr;
};

struct LensModule {
  decltype(&stripescanLensMaps) maps = nullptr;
};

// Opens a module of this program: beside an installed program
// (BIN/../LIB/stripescan/NAME), else at the build's own path, else by its
// file name through the loader's search path, with the loader's `binding`
// (RTLD_NOW or RTLD_LAZY).  Null, with the loader's reason in *why, when none
// of them loads.
void *openModule(const char *buildPath, const char *name, std::string *why, int binding = RTLD_NOW) {
  const std::string bin = base::programDirectory();
  const std::string installed = bin.empty() ? std::string() : bin + "/" + IMAGE_CODEC_MODULE_FROM_BIN + "/" + name;
  void *handle = installed.empty() || ::access(installed.c_str(), R_OK) != 0
                     ? nullptr
                     : ::dlopen(installed.c_str(), binding | RTLD_LOCAL);
  if (handle == nullptr) handle = ::dlopen(buildPath, binding | RTLD_LOCAL);
  if (handle == nullptr) handle = ::dlopen(name, binding | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = ::dlerror();
    *why = reason ? reason : name;
  }
  return handle;
}

// Loads the codec module once.
const CodecModule &codecModule() {
  static const CodecModule module = [] {
    CodecModule m;
    std::string why;
    void *handle = openModule(IMAGE_CODEC_MODULE_PATH, IMAGE_CODEC_MODULE_NAME, &why);
    if (handle == nullptr) {
      std::fprintf(stderr, "image codecs unavailable (only plain BMP files can be read and written): %s\n",
                   why.c_str());
      return m;
    }
    m.decode = reinterpret_cast<decltype(m.decode)>(::dlsym(handle, "stripescanCodecDecode"));
    m.encode = reinterpret_cast<decltype(m.encode)>(::dlsym(handle, "stripescanCodecEncode"));
    if (m.decode == nullptr || m.encode == nullptr) {
      std::fprintf(stderr, "image codecs unavailable: %s lacks its functions\n", IMAGE_CODEC_MODULE_NAME);
      m = CodecModule();
    }
    return m;
  }();
  return module;
}

// Loads the lens module once.
const LensModule &lensModule() {
  static const LensModule module = [] {
    LensModule m;
    std::string why;
    // Its functions bound as they are first called: of OpenCV's two dozen
    // libraries the maps call few, and binding them all at the load cost
    // half a millisecond more.
    void *handle = openModule(IMAGE_LENS_MODULE_PATH, IMAGE_LENS_MODULE_NAME, &why, RTLD_LAZY);
    if (handle == nullptr) {
      std::fprintf(stderr, "lens undistortion unavailable: %s\n", why.c_str());
      return m;
    }
    m.maps = reinterpret_cast<decltype(m.maps)>(::dlsym(handle, "stripescanLensMaps"));
    if (m.maps == nullptr) {
      std::fprintf(stderr, "lens undistortion unavailable: %s lacks its functions\n", IMAGE_LENS_MODULE_NAME);
      m = LensModule();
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

bool lensModuleLoaded() { return lensModule().maps != nullptr; }

CodecResult lensMaps(const double photoMatrix[9], const double coefficients[5], const double pinholeMatrix[9],
                     int width, int height, float *mapX, float *mapY) {
  const LensModule &m = lensModule();
  if (m.maps == nullptr) return CodecResult::Unavailable;
  return resultOf(m.maps(photoMatrix, coefficients, pinholeMatrix, width, height, mapX, mapY));
}

}  // namespace image
