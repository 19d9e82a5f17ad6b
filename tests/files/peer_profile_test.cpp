// Phones' names and pictures: cleaned, checked from their headers before
// decoding, shrunk, kept privately and dropped with the phone.
#include <gtest/gtest.h>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "files/avatar_image.hpp"
#include "files/peer_profile_store.hpp"
#include "files/temp_folder.hpp"
#include "support/png_picture.hpp"

namespace {

using namespace std::chrono_literals;
using files::PeerProfileStore;
using protocol::Bytes;

Bytes png(std::uint32_t width, std::uint32_t height) { return testsupport::greyPng(width, height, 0x80); }

// A JPEG whose pixels are red on the left half, with an EXIF orientation
// when one is given.
Bytes jpeg(std::uint32_t width, std::uint32_t height, std::optional<std::uint16_t> orientation = std::nullopt) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // libjpeg needs its error manager in place before the compressor is created. The standard one
  // ends the process on a fatal error, so no return codes are checked below.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  // A null buffer of size 0 makes jpeg_mem_dest allocate with malloc and grow it as needed; the
  // caller has to free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set first.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  if (orientation) {
    // "Exif\0\0", big-endian TIFF, IFD0 with one SHORT entry.
    const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                 0,   0,   0,   1,   std::uint8_t(*orientation >> 8), std::uint8_t(*orientation), 0, 0,
                                 0,   0,   0,   0};
    // A marker may be written only after jpeg_start_compress and before the first row. The
    // orientation goes in high byte first: 6 becomes 0, 6.
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  }
  std::vector<std::uint8_t> row(std::size_t(width) * 3);
  for (std::uint32_t x = 0; x < width; ++x) {
    const bool left = x < width / 2;
    row[x * 3] = left ? 255 : 0;
    row[x * 3 + 1] = 0;
    row[x * 3 + 2] = left ? 0 : 255;
  }
  // jpeg_write_scanlines advances next_scanline itself. The same row is written each time, so the
  // picture varies only from left to right.
  while (info.next_scanline < height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The buffer and its size are final only after jpeg_finish_compress, and the bytes are copied
  // before the buffer is freed.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// An acTL chunk right after IHDR makes the PNG animated.
Bytes animated(Bytes file, std::uint32_t frames) {
  // The length 8 covers two four-byte numbers, the frames and the plays. Only the lowest byte of
  // the frame count is filled, so `frames` must stay below 256.
  const std::uint8_t chunk[] = {0, 0, 0, 8, 'a', 'c', 'T', 'L', 0, 0, 0, std::uint8_t(frames), 0, 0, 0, 0, 0, 0, 0, 0};
  // 33 is the end of IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4 of
  // CRC.
  file.insert(file.begin() + 33, std::begin(chunk), std::end(chunk));
  return file;
}

TEST(PeerProfileName, IsCleanedToOneLineOfAtMostSixtyFourCharacters) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // Runs of white space become one space and the ends are trimmed, with line separators and
  // no-break spaces counted as white space. Control, invisible and private-use characters vanish,
  // and a name with nothing left is nullopt. In the last case the accent belongs to its letter: 63
  // letters and "e" with its accent make 64 characters, and "zz" is cut off.
  const Case cases[] = {
      {"  Anna\t\t Phone \n", "Anna Phone"},
      {"\u200B\u202E\x01\x7F", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string(70, 'x'), std::string(64, 'x')},
      {"Ana\u2028’s\u00A0\u00A0phone", "Ana ’s phone"},
      {"\U000F0000private", "private"},
      {std::string(63, 'a') + "e\u0301" + "zz", std::string(63, 'a') + "e\u0301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(PeerProfileStore::sanitizedName(c.input), c.expected);
  }
}

TEST(AvatarImage, SizesComeFromTheHeaderBeforeAnythingIsDecoded) {
  EXPECT_EQ(files::readImageHeader(png(5000, 10)),
            (files::ImageHeader{files::ImageFormat::png, 5000, 10, 1, 1}));
  // The size is given as stored, 30 by 20, although orientation 6 would swap the sides.
  EXPECT_EQ(files::readImageHeader(jpeg(30, 20, 6)), (files::ImageHeader{files::ImageFormat::jpeg, 30, 20, 1, 6}));
  EXPECT_EQ(files::readImageHeader(animated(png(4, 4), 3))->imageCount, 3u);
  // A PNG that claims 60000 pixels a side in a few bytes is refused unread.
  auto huge = png(1, 1);
  // Bytes 16 to 19 hold the width in IHDR, highest byte first: 0x0000EA60 is 60,000.
  huge[16] = huge[17] = 0;
  huge[18] = 0xEA;
  huge[19] = 0x60;
  EXPECT_EQ(files::readImageHeader(huge)->width, 60000u);
  EXPECT_FALSE(files::sanitizedAvatar(huge));
  const auto whole = png(8, 8);
  // Ends after the width, just before the four bytes of the height.
  const auto truncated = Bytes(whole.begin(), whole.begin() + 20);
  EXPECT_FALSE(files::readImageHeader(truncated));
}

TEST(AvatarImage, OnlyOneSmallEnoughPngOrJpegIsKept) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool kept;
  };
  auto broken = png(16, 16);
  // Cuts the 12-byte IEND chunk and 8 bytes before it. The header stays whole, so the picture
  // passes the size checks and fails only when it is decoded.
  broken.resize(broken.size() - 20);
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  // The limit on a side is inclusive and holds for both directions: 4096 wide is kept, 4097 high
  // is not.
  const Case cases[] = {
      {"png", png(200, 100), true},
      {"jpeg", jpeg(64, 64), true},
      {"4096 a side", jpeg(4096, 8), true},
      {"gif", gif, false},
      {"too wide", png(5000, 10), false},
      {"4097 a side", jpeg(8, 4097), false},
      {"animated", animated(png(16, 16), 2), false},
      {"does not decode", broken, false},
      {"empty", {}, false},
      {"over 8 MiB", Bytes(8 * 1024 * 1024 + 1, 0xFF), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto avatar = files::sanitizedAvatar(c.bytes);
    EXPECT_EQ(avatar.has_value(), c.kept);
    if (!avatar) continue;
    EXPECT_LE(avatar->size(), files::avatarOutputLimit);
    // Whatever came in, PNG or JPEG, a JPEG goes out.
    EXPECT_EQ(files::readImageHeader(*avatar)->format, files::ImageFormat::jpeg);
  }
}

TEST(AvatarImage, ShrinksToOneHundredTwentyEightAndTurnsUpright) {
  // The longer side sets the scale: 1000 becomes 128, and 500 × 128 / 1000 is 64.
  const auto shrunk = files::sanitizedAvatar(jpeg(1000, 500));
  ASSERT_TRUE(shrunk);
  auto header = files::readImageHeader(*shrunk);
  EXPECT_EQ(header->width, 128u);
  EXPECT_EQ(header->height, 64u);

  // Orientation 6 (rotate a quarter turn clockwise): the red left half ends
  // up on top.
  const auto turned = files::sanitizedAvatar(jpeg(200, 100, 6));
  ASSERT_TRUE(turned);
  auto image = files::decodeImage(*turned);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 128u);
  // Pixels lie row by row with three bytes each, so the pointer leads to red, green and blue.
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &image->pixels[(std::size_t(y) * image->width + x) * 3]; };
  // Rows 10 and 118 lie well away from the colour border at row 64, where scaling and JPEG blend
  // red and blue. The bounds are loose because JPEG does not keep exact values.
  EXPECT_GT(pixel(32, 10)[0], 200);
  EXPECT_LT(pixel(32, 10)[2], 60);
  EXPECT_GT(pixel(32, 118)[2], 200);
}

class PeerProfileStoreTest : public ::testing::Test {
 protected:
  // The order of these members matters: the directory is built from the root and the store from
  // the directory.
  filestest::TempFolder root;
  std::filesystem::path directory = root / "support" / "PeerProfiles";
  PeerProfileStore store{directory};
  protocol::Uuid phone = protocol::Uuid::random();
  platform::WallClock::time_point t0 = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1);

  std::filesystem::path file(const char* extension) const { return directory / (phone.uuidString() + extension); }
  static mode_t mode(const std::filesystem::path& path) {
    // Zeroed, so that a missing file gives mode 0 and fails the comparison instead of reading
    // garbage.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
};

TEST_F(PeerProfileStoreTest, KeepsNameAndPicturePrivatelyAndOnlyOnChange) {
  int changes = 0;
  store.observe([&] { ++changes; });
  EXPECT_TRUE(store.apply({"  Anna\t\t Phone \n", jpeg(300, 300)}, phone, t0));
  ASSERT_TRUE(store.entries().contains(phone));
  EXPECT_EQ(store.entries().at(phone).name, "Anna Phone");
  EXPECT_EQ(mode(directory), 0700u);
  EXPECT_EQ(mode(file(".json")), 0600u);
  EXPECT_EQ(mode(file(".jpg")), 0600u);
  // The time is stored as seconds since 1 January 2001 UTC: 8,825 days to 1 March 2025, times
  // 86,400, is 762,480,000.
  EXPECT_EQ(root.read("support/PeerProfiles/" + phone.uuidString() + ".json"),
            R"({"name":"Anna Phone","updatedAt":762480000.0})");

  // The same again touches nothing.
  EXPECT_TRUE(store.apply({"Anna Phone", jpeg(300, 300)}, phone, t0 + 1h));
  EXPECT_EQ(store.entries().at(phone).updatedAt, t0);
  EXPECT_EQ(changes, 1);

  // A picture that fails its checks is dropped, the name stays.
  EXPECT_TRUE(store.apply({"Anna Phone", png(5000, 10)}, phone, t0 + 2h));
  EXPECT_FALSE(store.entries().at(phone).avatar);
  EXPECT_FALSE(std::filesystem::exists(file(".jpg")));

  // A name that cleans to nothing removes the profile.
  EXPECT_FALSE(store.apply({"\u200B", {}}, phone, t0 + 3h));
  EXPECT_FALSE(store.entries().contains(phone));
  EXPECT_FALSE(std::filesystem::exists(file(".json")));
}

TEST_F(PeerProfileStoreTest, LoadsWhatIsValidLeavesTheRestAndForgets) {
  ASSERT_TRUE(store.apply({"Anna", jpeg(50, 50)}, phone, t0));
  const auto other = protocol::Uuid::random();
  ASSERT_TRUE(store.apply({"Ben", {}}, other, t0 + 1s));
  // Two files the load must skip: one whose name is not a UUID, and one with a valid name but a
  // text more than 4,100 bytes long.
  root.write("support/PeerProfiles/not-a-uuid.json", R"({"name":"X","updatedAt":1})");
  root.write("support/PeerProfiles/" + protocol::Uuid::random().uuidString() + ".json",
             R"({"name":")" + std::string(4100, 'y') + R"(","updatedAt":1})");

  // A second store on the same folder, so its entries can only come from disk.
  PeerProfileStore loaded(directory);
  loaded.loadAll();
  EXPECT_EQ(loaded.entries().size(), 2u);
  EXPECT_EQ(loaded.entries().at(phone).name, "Anna");
  EXPECT_TRUE(loaded.entries().at(phone).avatar);
  EXPECT_EQ(loaded.entries().at(phone).updatedAt, t0);
  // Both phones have a profile; the one returned is Ben's, which is a second newer.
  EXPECT_EQ(loaded.entry({phone, other})->deviceID, other);
  EXPECT_FALSE(loaded.entry({}));
  // Skipped does not mean deleted: the load leaves the odd file where it was.
  EXPECT_TRUE(std::filesystem::exists(directory / "not-a-uuid.json"));

  // Drops every profile not listed, from memory and from disk, the picture along with the name.
  loaded.retainOnly({other});
  EXPECT_FALSE(loaded.entries().contains(phone));
  EXPECT_FALSE(std::filesystem::exists(file(".json")));
  EXPECT_FALSE(std::filesystem::exists(file(".jpg")));
  loaded.remove(other);
  EXPECT_TRUE(loaded.entries().empty());
}

}  // namespace
