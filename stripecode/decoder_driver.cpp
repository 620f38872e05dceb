#include "stripecode/decoder_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "stripecode/boundaries.h"
#include "stripecode/edsclassicas.h"
#include "image/image.h"
#include "scan/layout.h"
#include "base/messages.h"
#include "image/picture_header.h"
#include "stripecode/preprocess.h"
#include "base/strformat.h"
#include "scan/stripe_mark.h"
#include "base/ordered_work.h"
#include "base/thread_count.h"
#include "base/touched_block.h"

namespace stripecode {

namespace {

scan::Direction direction(const PhotoSet &set) {
  return set.horizontal ? scan::Direction::Horizontal : scan::Direction::Vertical;
}

scan::ScanLayout layoutOf(const PhotoSet &set) {
  scan::ScanLayout layout;
  layout.object = set.object;
  return layout;
}

// A photograph of the set, loaded on its own: no picture or size carries
// over from another photograph or set.
struct Photograph {
  scan::PhotoRole role;
  std::string path;
  unsigned char *pixels = nullptr;
  int width = 0, height = 0;
  bool loaded = false;
  image::ChannelOrder order = image::ChannelOrder::RedFirst;
};

}  // namespace

base::Status DecoderOptions::check() const {
  if (colors != 3 && colors != 4 && colors != 6)
    return base::Status::failure(base::strformat("colors: expected 3, 4 or 6 projected colours, got %d", colors));
  if (minContrast < 0 || minContrast > 255)
    return base::Status::failure(
        base::strformat("--min-contrast: expected 1..255 (or 0: found per set), got %d", minContrast));
  if (minContrast != 0 && mask != MaskRule::Contrast)
    return base::Status::failure("--min-contrast: needs --mask contrast");
  return base::Status::success();
}

std::vector<PhotoSet> photoSets(const scan::ScanLayout &layout) {
  std::vector<PhotoSet> sets;
  for (const int angle : layout.anglesDeg()) {
    sets.push_back({angle, 1, 1, layout.object});
    sets.push_back({angle, 2, 1, layout.object});
    sets.push_back({angle, 1, 0, layout.object});
    sets.push_back({angle, 2, 0, layout.object});
  }
  return sets;
}

std::string photographPath(const PhotoSet &set, scan::PhotoRole role) {
  return scan::photographPath(layoutOf(set), role, set.camera, set.angleDeg, direction(set));
}

std::string codeImageName(const PhotoSet &set) {
  return scan::codeImageName(layoutOf(set), set.camera, set.angleDeg, direction(set));
}

std::string maskImageName(const PhotoSet &set) {
  return scan::maskImageName(layoutOf(set), set.camera, set.angleDeg, direction(set));
}

std::string setLabel(const PhotoSet &set) { return scan::setLabel(set.camera, set.angleDeg, direction(set)); }

namespace {

// Runs part(i) for i = 0 .. parts - 1 on up to `parts` workers and waits for
// all.  Each part's messages are kept apart and added to the calling
// thread's in part order, so the text is that of a serial run.
template <typename Part>
void runParts(int parts, Part part) {
  if (parts <= 1) {
    part(0);
    return;
  }
  base::runOrdered<std::string>(
      parts, parts, 0,
      [&](int i) {
        std::string messages;
        std::string *const sink = base::currentMessageSink();
        base::setMessageSink(&messages);
        part(i);
        base::setMessageSink(sink);
        return messages;
      },
      [](int, std::string &messages) {
        base::emitMessage(messages.c_str());
        return true;
      });
}

// Line ranges of `lines` scan lines in `parts` pieces, each start a multiple
// of `align`: part i is [rangeStart(i), rangeStart(i + 1)).
int rangeStart(int i, int parts, int lines, int align) {
  if (i >= parts) return lines;
  const long long at = static_cast<long long>(lines) * i / parts;
  return static_cast<int>(at / align * align);
}

// The camera's lens of the set, or null when it has none.
const Undistortion *lensOf(const PhotoSet &set, const DecoderOptions &options) {
  if (options.lenses == nullptr || !options.lenses->camera[set.camera - 1].active) return nullptr;
  return &options.lenses->camera[set.camera - 1];
}

// Whether the set's photographs other than Negativo 1 are read only at the
// usable pixels: with the Negative rule and the plain crossing the boundary
// scan reads nothing else (the contrast rule reads Positivo 1 everywhere,
// the precise crossing's black level the unusable pixels).
bool readOnlyWhereUsable(const DecoderOptions &options) {
  return options.mask == MaskRule::Negative && options.subpixel == DecoderOptions::Subpixel::Plain;
}

// The worker's block `block` grown to `bytes` when it holds fewer; false,
// with no block, when that memory can't be had.
bool blockOf(unsigned char *&block, std::size_t &capacity, std::size_t bytes) {
  if (bytes <= capacity) return true;
  std::free(block);
  capacity = 0;
  block = static_cast<unsigned char *>(base::touchedBlock(bytes));
  if (block == nullptr) return false;
  capacity = bytes;
  return true;
}

// rows(firstRow, endRow) for the picture's `height` rows in bands on
// `helpers` threads, each band's first row a multiple of `align`; false
// when a band failed.
template <typename Rows>
bool inBands(int helpers, int height, int align, Rows rows) {
  std::vector<char> done(static_cast<size_t>(helpers), 0);
  runParts(helpers, [&](int part) {
    done[size_t(part)] = rows(rangeStart(part, helpers, height, align), rangeStart(part + 1, helpers, height, align));
  });
  return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

// The set's skipping line when photograph `path` can't be undistorted: no
// memory for it, or the undistortion failed.
std::string undistortSkip(const std::string &label, const std::string &path, bool noMemory) {
  return noMemory ? base::strformat("Skipping %s: not enough memory to undistort %s\n", label.c_str(), path.c_str())
                  : base::strformat("Skipping %s: %s could not be undistorted\n", label.c_str(), path.c_str());
}

// Undoes the camera's lens in photograph i of the set into the worker's
// spare block, in bands of rows on `helpers` threads, by `rows(part, spare,
// firstRow, endRow)`, and exchanges the blocks: the spare block becomes the
// role's and the role's old one the next spare, so that no memory is mapped
// and faulted in afresh from set to set.  False, after the set's skipping
// line, when that can't be done.
template <typename Rows>
bool undistortPhoto(const PhotoSet &set, std::vector<Photograph> &photos, size_t i, SetWorkspace &workspace,
                    int helpers, std::string &messages, Rows rows) {
  const std::string label = scan::setLabel(set.camera, set.angleDeg, direction(set));
  Photograph &p = photos[i];
  const std::size_t bytes = std::size_t(p.width) * std::size_t(p.height) * 3;
  if (!blockOf(workspace.spare, workspace.spareCapacity, bytes)) {
    messages += undistortSkip(label, p.path, true);
    return false;
  }
  if (!inBands(helpers, p.height, 1, [&](int first, int end) { return rows(workspace.spare, first, end); })) {
    messages += undistortSkip(label, p.path, false);
    return false;
  }
  std::swap(workspace.pixels[i], workspace.spare);
  std::swap(workspace.capacity[i], workspace.spareCapacity);
  p.pixels = workspace.pixels[i];
  return true;
}

// Undoes the camera's lens (of the photographs' size) in Negativo 1 when the
// others are read only where usable (readOnlyWhereUsable): into the worker's
// block for it, and only its tiles that see a lit part of the photograph
// (the rest is black, and the tiles black in that block already are not
// cleared again).  False, after the set's skipping line, when that can't be
// done.
bool undistortNegative(const PhotoSet &set, const DecoderOptions &options, std::vector<Photograph> &photos,
                       const Undistortion &u, SetWorkspace &workspace, int helpers, std::string &messages) {
  const std::string label = scan::setLabel(set.camera, set.angleDeg, direction(set));
  const int width = u.width, height = u.height;
  LitTiles lit;
  findLitTiles(photos[0].pixels, width, height, &lit);
  const unsigned char *const src = photos[0].pixels;
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 3;
  if (bytes > workspace.lensNegativeCapacity) workspace.lensNegativeBlock.forget();
  if (!blockOf(workspace.lensNegative, workspace.lensNegativeCapacity, bytes)) {
    messages += undistortSkip(label, photos[0].path, true);
    return false;
  }
  // The mask images are drawn into Negativo 1's block after the set: then
  // what it holds is not known.
  UndistortedBlock *const block = options.maskImages ? nullptr : &workspace.lensNegativeBlock;
  unsigned char *const dst = workspace.lensNegative;
  const bool done = inBands(helpers, height, kLensTile, [&](int first, int end) {
    return undistortLitRows(u, lit, src, dst, width, height, first, end, block);
  });
  if (!done || block == nullptr) workspace.lensNegativeBlock.forget();
  if (!done) {
    messages += undistortSkip(label, photos[0].path, false);
    return false;
  }
  photos[0].pixels = dst;
  return true;
}

// Whether the set's camera has a lens for photographs of Negativo 1's size.
bool lensFits(const Undistortion *lens, const std::vector<Photograph> &photos) {
  return lens != nullptr && photos[0].width == lens->width && photos[0].height == lens->height;
}

// Undoes the camera's lens in the set's photographs (of one size) when it
// has one; false, after the set's skipping line, when that can't be done.
// When the others are read only where usable (readOnlyWhereUsable), only
// Negativo 1 is undone here (undistortNegative; nothing when
// `negativeDone`); undistortUsable does the others once the mask is known.
bool undistortSet(const PhotoSet &set, const DecoderOptions &options, std::vector<Photograph> &photos,
                  SetWorkspace &workspace, int helpers, std::string &messages, bool negativeDone) {
  const Undistortion *lens = lensOf(set, options);
  if (lens == nullptr) return true;
  const Undistortion &u = *lens;
  const std::string label = scan::setLabel(set.camera, set.angleDeg, direction(set));
  if (!lensFits(lens, photos)) {
    messages += base::strformat("Skipping %s: photographs are %dx%d, %s is for %dx%d\n", label.c_str(),
                                photos[0].width, photos[0].height, u.lensName.c_str(), u.width, u.height);
    return false;
  }
  const int width = u.width, height = u.height;
  if (readOnlyWhereUsable(options))
    return negativeDone || undistortNegative(set, options, photos, u, workspace, helpers, messages);
  for (size_t i = 0; i < photos.size(); ++i) {
    const unsigned char *const src = photos[i].pixels;
    if (!undistortPhoto(set, photos, i, workspace, helpers, messages, [&](unsigned char *dst, int first, int end) {
          return undistortRows(u, src, dst, width, height, first, end);
        }))
      return false;
  }
  return true;
}

// The rest of undistortSet when only Negativo 1 was undone there: Positivo 1
// and 2 at the mask's usable pixels, both at once, into the spare block and
// Negativo 1's first block (no longer read), each then exchanged with its
// role's.  Their other pixels are not undone and must not be read.
bool undistortUsable(const PhotoSet &set, const DecoderOptions &options, std::vector<Photograph> &photos,
                     const BitMatrix *mask, SetWorkspace &workspace, int helpers, std::string &messages) {
  const Undistortion *lens = lensOf(set, options);
  if (lens == nullptr || !readOnlyWhereUsable(options)) return true;
  const std::string label = scan::setLabel(set.camera, set.angleDeg, direction(set));
  const int width = lens->width, height = lens->height;
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 3;
  if (!blockOf(workspace.spare, workspace.spareCapacity, bytes)) {
    messages += undistortSkip(label, photos[1].path, true);
    return false;
  }
  const unsigned char *const src[2] = {photos[1].pixels, photos[2].pixels};
  unsigned char *const dst[2] = {workspace.spare, workspace.pixels[0]};
  if (photos[0].pixels == workspace.pixels[0] || workspace.capacity[0] < bytes ||
      !inBands(helpers, height, 1, [&](int first, int end) {
        return undistortMaskedRows(*lens, mask->bits, src, dst, 2, width, height, first, end);
      })) {
    messages += undistortSkip(label, photos[1].path, false);
    return false;
  }
  std::swap(workspace.pixels[1], workspace.spare);
  std::swap(workspace.capacity[1], workspace.spareCapacity);
  std::swap(workspace.pixels[2], workspace.pixels[0]);
  std::swap(workspace.capacity[2], workspace.capacity[0]);
  photos[1].pixels = workspace.pixels[1];
  photos[2].pixels = workspace.pixels[2];
  return true;
}

}  // namespace

namespace {

// What the sets decoded at once may hold in their buffers together: well
// under the memory of a small machine, and a dozen and more sets of 1 to 3
// megapixels; of 12-megapixel photographs three sets (four with fewer
// photographs a set), whose workers then get the other threads as helpers.
const std::size_t kSetMemoryBudget = std::size_t(512) << 20;

// How many sets fit the budget at once, from the size the first set's
// Negativo 1 declares (photographs and code image, 3 bytes a pixel each).
int setsWithinBudget(const std::vector<PhotoSet> &sets, const DecoderOptions &options) {
  int width = 0, height = 0;
  if (sets.empty() || !readImageSize(photographPath(sets.front(), scan::PhotoRole::Negativo1).c_str(), height, width))
    return int(sets.size());
  const int buffers = options.subpixel == DecoderOptions::Subpixel::Precise ? 5 : 4;
  const std::size_t perSet = std::size_t(width) * std::size_t(height) * 3 * std::size_t(buffers);
  return int(std::max<std::size_t>(1, std::min<std::size_t>(sets.size(), kSetMemoryBudget / std::max<std::size_t>(perSet, 1))));
}

// The boundary marks among the code image's `pixels` pixels (in `order`).
long countBoundaryMarks(const unsigned char *code, std::size_t pixels, image::ChannelOrder order) {
  long marks = 0;
  scan::forEachBoundaryMark(code, pixels, [&](std::size_t, const unsigned char *) { ++marks; },
                            image::channelByte(order, 0));
  return marks;
}

// The set's photographs in decoding order: Negativo 1, Positivo 1, Positivo 2
// and, for the precise crossing only, Negativo 2.
std::vector<Photograph> setPhotographs(const PhotoSet &set, bool precise) {
  std::vector<scan::PhotoRole> roles = {scan::PhotoRole::Negativo1, scan::PhotoRole::Positivo1,
                                        scan::PhotoRole::Positivo2};
  if (precise) roles.push_back(scan::PhotoRole::Negativo2);
  std::vector<Photograph> photos;
  for (const scan::PhotoRole role : roles) photos.push_back({role, photographPath(set, role)});
  return photos;
}

// The rows firstRow .. endRow - 1 of the mask that hold its usable pixels
// (both 0 when it has none).
void usableRows(const BitMatrix *mask, int *firstRow, int *endRow) {
  const std::size_t width = std::size_t(mask->width), pixels = width * std::size_t(mask->height);
  const std::size_t bytes = pixels / 8;  // whole bytes; the bits of a last part byte after them
  const unsigned char *bits = mask->bits;
  const auto tailBits = [&] { return pixels % 8 == 0 ? 0u : unsigned(bits[bytes]) >> (8 - pixels % 8); };
  // The first and last byte with a usable pixel, eight bytes at a time over
  // the runs of unusable ones.
  std::size_t first = 0;
  for (std::uint64_t word; first + 8 <= bytes && (std::memcpy(&word, bits + first, 8), word == 0);) first += 8;
  while (first < bytes && bits[first] == 0) ++first;
  if (first == bytes && tailBits() == 0) {
    *firstRow = *endRow = 0;
    return;
  }
  std::size_t lastPixel = pixels - 1;
  if (tailBits() == 0) {
    std::size_t end = bytes;  // one past the last byte with a usable pixel
    for (std::uint64_t word; end >= first + 8 && (std::memcpy(&word, bits + end - 8, 8), word == 0);) end -= 8;
    while (bits[end - 1] == 0) --end;
    lastPixel = 8 * end - 1;
  }
  *firstRow = int(8 * first / width);
  *endRow = int(lastPixel / width) + 1;
}

bool sameSize(const std::vector<Photograph> &photos) {
  for (const Photograph &p : photos)
    if (p.width != photos[0].width || p.height != photos[0].height) return false;
  return true;
}

// Loads each photograph into the worker's block for its role (no fresh memory
// while the size stays), all of them at once with helpers.  The sizes the
// headers declare come first: when they all declare a size and the sizes
// differ, nothing is loaded, so that such a set is skipped without spending
// memory on any of them.  Returns the paths that could not be loaded, joined
// by ", " ("" when all were, or when none was tried).
//
// With `fileOrder`, a photograph may arrive in its file's channel order
// (image::loadImageInFileOrder); the set's photographs then all end in one
// order, photos[0].order: a set that mixes them (another format among its
// BMP files) has its blue-first ones turned red first.
//
// With `rowsAfterFirst` (and fileOrder), the first photograph is loaded on
// its own, then rowsAfterFirst(firstRow, endRow) says which rows of the
// others are needed, and only those are read of the ones kept in file order
// (image::loadImageRowsInFileOrder): their other rows must not be read.
// When the first can't be loaded the others are loaded whole.
std::string loadPhotographs(std::vector<Photograph> &photos, SetWorkspace &workspace, int helpers, bool fileOrder,
                            const std::function<void(int &, int &)> &rowsAfterFirst = nullptr) {
  bool allDeclared = true;
  for (Photograph &p : photos) {
    allDeclared = readImageSize(p.path.c_str(), p.height, p.width) && allDeclared &&
                  static_cast<long long>(p.width) * p.height <= image::kMaxPicturePixels;
  }
  if (allDeclared && !sameSize(photos)) return "";
  // Blocks for the declared size before the first picture is read into them.
  for (size_t i = 0; allDeclared && i < photos.size(); ++i) {
    blockOf(workspace.pixels[i], workspace.capacity[i], std::size_t(photos[i].width) * std::size_t(photos[i].height) * 3);
  }
  int firstRow = 0, endRow = -1;  // of the photographs loaded next; -1: to the top
  const auto load = [&](size_t i) {
    Photograph &p = photos[i];
    p.order = image::ChannelOrder::RedFirst;
    p.loaded = fileOrder ? image::loadImageRowsInFileOrder(p.path.c_str(), workspace.pixels[i],
                                                           workspace.capacity[i], p.height, p.width, &p.order,
                                                           firstRow, endRow)
                         : loadImageReusing(p.path.c_str(), workspace.pixels[i], workspace.capacity[i], p.height,
                                            p.width);
    if (p.loaded) p.pixels = workspace.pixels[i];
  };
  size_t from = 0;
  if (fileOrder && rowsAfterFirst && !photos.empty()) {
    load(0);
    if (photos[0].loaded) rowsAfterFirst(firstRow, endRow);
    from = 1;
  }
  const int parts = std::max(1, std::min<int>(helpers, int(photos.size() - from)));
  runParts(parts, [&](int part) {
    for (size_t i = from + size_t(part); i < photos.size(); i += size_t(parts)) load(i);
  });
  bool mixed = false;
  for (const Photograph &p : photos) mixed = mixed || (p.loaded && p.order != photos[0].order);
  for (Photograph &p : photos)
    if (mixed && p.loaded && p.order == image::ChannelOrder::BlueFirst) {
      image::exchangeRedBlue(p.pixels, p.height, p.width);
      p.order = image::ChannelOrder::RedFirst;
    }
  std::string missing;
  for (const Photograph &p : photos)
    if (!p.loaded) missing += (missing.empty() ? "" : ", ") + p.path;
  return missing;
}

// The line that skips the set when a photograph is missing or the
// photographs differ in size, else "".
std::string photographsProblem(const std::vector<Photograph> &photos, const std::string &missing,
                               const std::string &label) {
  if (!missing.empty()) return "Skipping " + label + ": cannot load " + missing + "\n";
  if (sameSize(photos)) return "";
  std::string sizes;
  for (const Photograph &p : photos)
    sizes += base::strformat("%s%s %dx%d", sizes.empty() ? "" : ", ", scan::roleName(p.role), p.width, p.height);
  return "Skipping " + label + ": photographs differ in size (" + sizes + ")\n";
}

// The worker's code image block, grown to width x height pixels when it is
// smaller; nullptr when that memory can't be had.
unsigned char *codeBlock(SetWorkspace &workspace, int width, int height) {
  const std::size_t codeBytes = std::size_t(width) * std::size_t(height) * 3;
  return blockOf(workspace.code, workspace.codeCapacity, codeBytes) ? workspace.code : nullptr;
}

// The worker's mask, made afresh when the size changed.
BitMatrix *maskBlock(SetWorkspace &workspace, int width, int height) {
  if (workspace.mask == nullptr || workspace.mask->width != width || workspace.mask->height != height) {
    if (workspace.mask) bitMatrixFree(workspace.mask);
    workspace.mask = bitMatrixCreate(width, height);
  }
  return workspace.mask;
}

// Fills `mask` by options.mask from the set's photographs (of one size);
// returns the contrast threshold used with the Contrast rule, else 0.  The
// code block (3 bytes a pixel, cleared before decoding) holds the contrast
// pass's 2 bytes a pixel meanwhile.
int buildSetMask(const DecoderOptions &options, const std::vector<Photograph> &photos, unsigned char *code,
                 BitMatrix *mask, int helpers) {
  const Photograph &negativo1 = photos[0], &positivo1 = photos[1];
  const int width = negativo1.width, height = negativo1.height;
  if (options.mask == MaskRule::Contrast)
    return buildContrastMaskInOnePass(width, height, positivo1.pixels, negativo1.pixels, options.minContrast, code,
                                      mask, negativo1.order);
  // Bands of whole mask bytes: every band starts on a row that is a
  // multiple of 8, so that its first pixel is a byte's first bit.
  runParts(helpers, [&](int part) {
    const int first = rangeStart(part, helpers, height, 8), end = rangeStart(part + 1, helpers, height, 8);
    if (end <= first) return;
    BitMatrix band{mask->bits + std::size_t(first) * std::size_t(width) / 8, end - first, width};
    buildMask(width, end - first, negativo1.pixels + std::size_t(first) * width * 3, 1, 1, &band, negativo1.order);
  });
  return 0;
}

// Clears the code image and decodes the set's scan lines into it, in ranges
// of lines on `helpers` threads; with the plain crossing its marks are in the
// photographs' channel order (written to the file as they are), with the
// precise crossing red first, and once the picture is complete the marks out
// of order are dropped and the others smoothed along their boundaries by the
// set's measured sensor noise.
void decodeCodeImage(const PhotoSet &set, const DecoderOptions &options, const std::vector<Photograph> &photos,
                     const BitMatrix *mask, unsigned char *code, int helpers) {
  const bool precise = options.subpixel == DecoderOptions::Subpixel::Precise;
  const Photograph &negativo1 = photos[0], &positivo1 = photos[1], &positivo2 = photos[2];
  const Photograph &negativo2 = photos.back();
  const int width = negativo1.width, height = negativo1.height;
  std::memset(code, 0, std::size_t(width) * std::size_t(height) * 3);
  const int lines = set.horizontal ? width : height;
  BlackLevel black =
      precise ? estimateBlackLevel(positivo1.pixels, negativo1.pixels, width, height, mask) : BlackLevel{};
  if (precise) black.noise = estimateSensorNoise(positivo1.pixels, negativo1.pixels, width, height, mask);
  runParts(helpers, [&](int part) {
    const int first = rangeStart(part, helpers, lines, 1), end = rangeStart(part + 1, helpers, lines, 1);
    if (precise)
      decodeBoundaryLines(positivo1.pixels, negativo1.pixels, positivo2.pixels, negativo2.pixels, width, height, mask,
                          code, options.colors, set.horizontal, first, end, black);
    else
      decodeBoundaryLinesPlain(positivo1.pixels, negativo1.pixels, positivo2.pixels, width, height, mask, code,
                               options.colors, set.horizontal, first, end, negativo1.order);
  });
  if (precise) {
    dropMarksOutOfOrder(code, width, height, options.colors, set.horizontal);
    smoothMarksAlongBoundaries(positivo1.pixels, negativo1.pixels, positivo2.pixels, negativo2.pixels, width, height,
                               mask, code, set.horizontal, black);
  }
}

struct SetImages {
  bool written = false;     // the code image was saved
  bool maskFailed = false;  // the mask image was asked for and could not be saved
};

// Saves the code image (its pixels in codeOrder) and, with options.maskImages
// and only when the code image was written, the mask as a picture drawn into
// `maskPicture` (Negativo 1's block, no longer read); the mask's failure line
// goes to `messages`.
SetImages writeSetImages(const PhotoSet &set, const DecoderOptions &options, const unsigned char *code,
                         image::ChannelOrder codeOrder, const BitMatrix *mask, unsigned char *maskPicture, int width,
                         int height, std::string &messages) {
  if (options.maskImages) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        scan::encodeMaskPixel(maskPicture + (std::size_t(y) * width + x) * 3, bitMatrixGet(mask, x, y) != 0);
  }
  SetImages images;
  images.written = codeOrder == image::ChannelOrder::BlueFirst
                       ? image::saveAs(image::Format::Bmp, codeImageName(set).c_str(), code, height, width, codeOrder)
                       : saveImage(codeImageName(set).c_str(), code, height, width);
  if (options.maskImages && images.written) {
    std::string why;
    const std::string name = maskImageName(set);
    images.maskFailed = !image::saveAs(image::Format::Bmp, name.c_str(), maskPicture, height, width, &why);
    if (images.maskFailed) messages += "Mask image not written. " + name + ": " + why + "\n";
  }
  return images;
}

// decodeSet's stages in order; a stage that can't go on leaves the set's
// skipping line in result.messages and the rest undone.
void decodeSetStages(const PhotoSet &set, const DecoderOptions &options, SetWorkspace &workspace, int helpers,
                     SetResult &result) {
  const bool precise = options.subpixel == DecoderOptions::Subpixel::Precise;
  std::vector<Photograph> photos = setPhotographs(set, precise);
  // The masks, the plain crossing and the undistortion (each channel alike)
  // read the photographs in either channel order, so those stay as their
  // files hold them; the precise crossing reads them red first.
  const bool fileOrder = !precise;
  // When the others are read only where usable (readOnlyWhereUsable), the
  // mask comes from Negativo 1 (undone first through a lens) before they are
  // loaded, and of those kept in file order only the rows that hold a usable
  // pixel are read (through a lens, the photograph's rows those rows sample).
  BitMatrix *earlyMask = nullptr;
  bool negativeDone = false;
  std::function<void(int &, int &)> usableRowsOnly;
  if (fileOrder && readOnlyWhereUsable(options))
    usableRowsOnly = [&](int &firstRow, int &endRow) {
      const Undistortion *lens = lensOf(set, options);
      if (lens != nullptr) {
        // Otherwise the others are read whole, and the set's later steps say why it can't be undone.
        std::string later;
        if (!lensFits(lens, photos) || !undistortNegative(set, options, photos, *lens, workspace, helpers, later))
          return;
        negativeDone = true;
      }
      earlyMask = maskBlock(workspace, photos[0].width, photos[0].height);
      buildSetMask(options, photos, nullptr, earlyMask, helpers);
      usableRows(earlyMask, &firstRow, &endRow);
      if (lens != nullptr) photographRows(*lens, firstRow, endRow, &firstRow, &endRow);
    };
  const std::string missing = loadPhotographs(photos, workspace, helpers, fileOrder, usableRowsOnly);
  const std::string label = setLabel(set);
  const std::string problem = photographsProblem(photos, missing, label);
  if (!problem.empty()) {
    result.messages += problem;
    return;
  }
  if (!undistortSet(set, options, photos, workspace, helpers, result.messages, negativeDone))
    return;  // its line is written
  const int width = photos[0].width, height = photos[0].height;
  unsigned char *const code = codeBlock(workspace, width, height);
  if (code == nullptr) {
    result.messages += base::strformat("Skipping %s: not enough memory for a %dx%d code image\n", label.c_str(),
                                       width, height);
    return;
  }
  BitMatrix *const mask = earlyMask != nullptr ? earlyMask : maskBlock(workspace, width, height);
  if (earlyMask == nullptr) result.contrast = buildSetMask(options, photos, code, mask, helpers);
  if (!undistortUsable(set, options, photos, mask, workspace, helpers, result.messages)) return;  // its line is written
  decodeCodeImage(set, options, photos, mask, code, helpers);
  // The code image is in the photographs' order (decodeCodeImage).
  const image::ChannelOrder codeOrder = precise ? image::ChannelOrder::RedFirst : photos[0].order;
  result.marks += countBoundaryMarks(code, std::size_t(width) * std::size_t(height), codeOrder);
  const SetImages images =
      writeSetImages(set, options, code, codeOrder, mask, photos[0].pixels, width, height, result.messages);
  result.written = images.written;
  result.maskFailed = images.maskFailed;
}

}  // namespace

SetWorkspace::~SetWorkspace() {
  for (unsigned char *p : pixels) std::free(p);
  std::free(spare);
  std::free(lensNegative);
  std::free(code);
  if (mask) bitMatrixFree(mask);
}

SetResult decodeSet(const PhotoSet &set, const DecoderOptions &options) {
  SetWorkspace workspace;
  return decodeSet(set, options, workspace, 1);
}

SetResult decodeSet(const PhotoSet &set, const DecoderOptions &options, SetWorkspace &workspace, int helpers) {
  SetResult result;
  base::setMessageSink(&result.messages);
  decodeSetStages(set, options, workspace, std::max(1, helpers), result);
  base::setMessageSink(nullptr);
  return result;
}

std::string summaryLine(const DecoderSummary &summary) {
  std::string line = base::strformat("stripecode: %d of %d sets decoded, %ld marks", summary.decoded, summary.sets,
                                     summary.marks);
  if (summary.masksFailed > 0) base::appendf(line, ", %d mask images not written", summary.masksFailed);
  return line;
}

std::string nothingDecodedHint(const scan::ScanLayout &layout) {
  struct stat info;
  const std::string folder = scan::kPhotoDir;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return "stripecode: no set decoded: there is no folder " + folder +
           " here; run stripecode in the scan's transV0/ folder, beside cavalo/ with the photographs";
  const int first = layout.anglesDeg().front();
  const std::string photo =
      scan::photographPath(layout, scan::PhotoRole::Positivo1, 1, first, scan::Direction::Vertical);
  if (stat(photo.c_str(), &info) == 0)
    return "stripecode: no set decoded: no stripe-code image could be made (the lines above say why)";
  return "stripecode: no set decoded: there are no photographs such as \"" + photo +
         "\"; check the photographs' names (--object, --rotations and --step name them)";
}

DecoderRun runDecoder(int threads, const scan::ScanLayout &layout, const DecoderOptions &options,
                      const base::Reporter &report) {
  const std::vector<PhotoSet> sets = photoSets(layout);
  const int count = int(sets.size());
  if (threads < 1) threads = 1;
  // Sets decoded at once: one a worker, as many as the threads while the
  // workers' buffers stay within kSetMemoryBudget; the threads left over
  // help inside each set (helpers).
  const int inFlight = std::max(1, std::min({threads, count, setsWithinBudget(sets, options)}));
  const int helpers = std::max(1, threads / inFlight);
  threads = inFlight;

  // The sets are decoded on worker threads; the calling thread says each
  // set's messages as soon as it and every earlier set are done.  When the
  // console can't be written the run stops: no new set is started, the ones
  // being decoded are finished (each image is complete or not there at all).
  DecoderRun decoded;
  DecoderSummary &counts = decoded.summary;
  counts.sets = count;
  // One workspace a thread, reused from set to set (the calling thread's
  // last, for when no worker could be started).
  std::vector<SetWorkspace> workspaces(static_cast<size_t>(threads) + 1);
  const auto decodeOne = [&](int index, int worker) {
    SetWorkspace &workspace = workspaces[static_cast<size_t>(worker)];
    SetResult result;
    try {
      result = decodeSet(sets[index], options, workspace, helpers);
    } catch (const std::bad_alloc &) {
      base::setMessageSink(nullptr);
      result = SetResult();
      result.messages = "Skipping " + setLabel(sets[index]) + ": not enough memory\n";
    }
    return result;
  };
  const auto finishOne = [&](int index, SetResult &result) {
    counts.decoded += result.written;
    counts.marks += result.marks;
    counts.masksFailed += result.maskFailed;
    if (options.mask == MaskRule::Contrast && result.contrast > 0)
      report.note(base::strformat("[%d/%d] %s (contrast >= %d)\n", index + 1, count, setLabel(sets[index]).c_str(),
                                  result.contrast));
    else
      report.note(base::strformat("[%d/%d] %s\n", index + 1, count, setLabel(sets[index]).c_str()));
    report.say(result.messages);
    if (!report.broken()) return true;
    decoded.end = DecoderEnd::ConsoleFailed;
    return false;
  };
  // The workers run at most a few sets ahead of the one said next, so a
  // console that fails stops the run within those sets, however late the
  // calling thread gets to say it.
  const base::OrderedRun run = base::runOrderedOnWorkers<SetResult>(count, threads, 4 * threads, decodeOne, finishOne);
  if (threads > 1 && run.workersStarted < threads)
    report.note(base::strformat("stripecode: only %d of %d worker threads could be started\n", run.workersStarted,
                                threads));
  if (counts.decoded == 0 && decoded.end == DecoderEnd::Completed) decoded.end = DecoderEnd::NothingDecoded;
  return decoded;
}

int defaultThreadCount() { return base::chooseThreadCount(0, "STRIPECODE_THREADS", "stripecode"); }

}  // namespace stripecode
