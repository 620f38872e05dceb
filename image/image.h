// Image file access: moves pictures between image files and ImageBuffers.
//
// An ImageBuffer is a block of width * height * 3 bytes from malloc, three
// bytes a pixel in the order red, green, blue; pixel (x, y) starts at byte
// (y * width + x) * 3, rows follow each other without gaps, and row 0 is the
// BOTTOM row of the picture (y grows upward).  Width and height travel beside
// the block as separate ints.  The block belongs to the caller's pointer
// variable; loadImage frees the block it replaces, otherwise the caller frees
// it with free().
#pragma once

#include <cstddef>
#include <string>

// Reads image 0 of fileName (any format the codec library reads: BMP of every
// depth, PNG, TIFF, JPEG, ...; plain BMP files are read straight into the
// buffer, other formats load the codec module on first need).  Grey, palette, 16-bit and alpha images arrive
// as three bytes a pixel, red, green, blue.  On success the old block of
// `buffer` (which may be null) is freed, the new one stored, and the size set
// -- note the order, height before width.  On any failure (missing file,
// undecodable data, no memory) nothing is changed: buffer, height and width
// keep their values.  A missing or unreadable file prints nothing; an
// allocation failure prints one line on standard output.  Returns true when
// the picture was stored.
//
// Only a regular file is read (a FIFO, device or directory counts as missing
// and is never opened for a blocking read); a picture whose header declares
// more than 100 million pixels is refused before it is decoded, and pixels
// come as stored (an EXIF/TIFF orientation tag is not applied).
bool loadImage(const char *fileName, unsigned char *&buffer, int &height, int &width);

// loadImage for a caller that keeps one block per picture role and reuses it
// from picture to picture (no fresh allocation, no fresh pages): `buffer`
// holds `capacity` bytes (null and 0 at first).  A picture that fits is
// decoded into the block; a larger one gets a new block (the old one freed,
// capacity updated).  On failure height and width keep their values, the
// block stays allocated, and its contents are undefined.  Messages as
// loadImage.
bool loadImageReusing(const char *fileName, unsigned char *&buffer, size_t &capacity, int &height, int &width);

namespace image {

// The order of an ImageBuffer's three bytes a pixel: red, green, blue (the
// ImageBuffer's own), or blue, green, red (a 24-bit BMP's, kept by
// loadImageInFileOrder).
enum class ChannelOrder { RedFirst, BlueFirst };

// Where channel `channel` (0 red, 1 green, 2 blue) lies in a pixel's three
// bytes in that order.
constexpr int channelByte(ChannelOrder order, int channel) {
  return order == ChannelOrder::BlueFirst ? 2 - channel : channel;
}

// loadImageReusing for a caller that reads pixels in either order: a 24-bit
// BMP stays in the file's byte order, blue first, which spares a pass over
// every pixel (its rows are read straight into the block when they need no
// padding); every other picture arrives red first.  On success *order says
// which; on failure it is unchanged.  The same checks of the file, the same
// refusals and messages.
bool loadImageInFileOrder(const char *fileName, unsigned char *&buffer, size_t &capacity, int &height, int &width,
                          ChannelOrder *order);

// loadImageInFileOrder for a caller that reads only the rows firstRow ..
// endRow - 1 (row 0 at the bottom; endRow -1: to the top) of the picture: of a
// 24-bit BMP stored bottom row first only those rows are read, and the
// block's other rows keep whatever they held (the caller must not read
// them); every other picture is read whole.  The whole file is checked, and
// refused, as for a whole read.
bool loadImageRowsInFileOrder(const char *fileName, unsigned char *&buffer, size_t &capacity, int &height,
                              int &width, ChannelOrder *order, int firstRow, int endRow);

// Turns a width x height picture from one channel order into the other, in
// place (red and blue exchanged).
void exchangeRedBlue(unsigned char *buffer, int height, int width);

}  // namespace image

// The size that fileName's header declares, read without decoding (BMP, PNG,
// JPEG, TIFF, PNM, WebP).  False, with height and width unchanged, when the
// file is no regular file or its header gives no size.
bool readImageSize(const char *fileName, int &height, int &width);

// Messages go through messages.h, so a caller that works on several pictures
// at once can collect each one's lines per thread and print them in order.

namespace image {

// The formats saveImage can write.
enum class Format { Bmp, Tiff };

// "BMP" / "TIFF", the word of the save messages.
const char *formatName(Format format);

// saveImage in a format chosen by the caller (same file handling, same
// messages with the format's word).
bool saveAs(Format format, const char *fileName, const unsigned char *buffer, int height, int width);

// The same save without a console line: false with the reason in *whyNot
// (the system's, "Is a directory", or "the picture could not be encoded"),
// fileName untouched.
bool saveAs(Format format, const char *fileName, const unsigned char *buffer, int height, int width,
            std::string *whyNot);

// saveAs (with its messages) for a buffer whose pixels are in `order`:
// blue first, a BMP's rows are written as they are, in one write when they
// need no padding.  Only the BMP format takes a blue-first buffer (another
// format fails with the writing message).
bool saveAs(Format format, const char *fileName, const unsigned char *buffer, int height, int width,
            ChannelOrder order);

}  // namespace image

// Writes the ImageBuffer as an 8-bit RGB picture in the program's fixed
// format (24-bit BMP in stripecode, TIFF in stereomatch), whatever the name
// says: the program links one saver library, image_bmp or image_tiff, whose
// saveImage is image::saveAs with its format.  The file is written under a
// temporary name in the same directory and renamed over fileName, so a failed save never leaves a truncated picture
// where a good one stood.  When the file can't be created it prints
// "Error creating BMP file. %d\n" (or the TIFF form) with the system error
// number and leaves no file; a failure while writing prints
// "Error writing BMP file. %s\n" (or TIFF) with the name.  Returns true when
// fileName holds the new picture.
bool saveImage(const char *fileName, const unsigned char *buffer, int height, int width);

// Writes the ImageBuffer as an upright 8-bit RGB PNG, in either program,
// through the same temporary-and-rename step as saveImage.  Prints nothing:
// returns false with the reason in *whyNot (when not null), fileName untouched.
bool savePng(const char *fileName, const unsigned char *buffer, int height, int width, std::string *whyNot);

// Name of the format saveImage writes in this program: "BMP" or "TIFF".
const char *savedImageFormat();
