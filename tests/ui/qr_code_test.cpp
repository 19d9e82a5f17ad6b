// The QR square drawn into an image and read back by a real QR reader, with
// the centre plate and an icon stand-in covering the middle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pairing/pairing_identity.hpp"
#include "ui/qr_code_item.hpp"

namespace {

std::string readBack(const QImage& image) {
  const auto path = std::filesystem::temp_directory_path() / ("qr-" + std::to_string(::getpid()) + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
  std::string output;
  if (FILE* reader = ::popen(("zbarimg --raw -q '" + path.string() + "'").c_str(), "r")) {
    std::array<char, 512> chunk{};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), reader)) output.append(chunk.data(), n);
    ::pclose(reader);
  }
  std::filesystem::remove(path);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

QImage drawn(const std::string& payload, int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  ui::paintQrCode(painter, side, QString::fromStdString(payload));
  // The app icon sits on the plate; a dark square as large stands in for it.
  const qreal icon = 144.0 * side / 600.0;
  painter.fillRect(QRectF((side - icon) / 2, (side - icon) / 2, icon, icon), QColor(40, 60, 200));
  painter.end();
  return image;
}

TEST(QrCode, ReaderDecodesThePairingLinkAndAStoreLink) {
  const auto mac = *protocol::Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
  const protocol::Bytes fingerprint(16, 0xA7);
  const auto link = pairing::PairingQRPayload::make(mac, "042917", fingerprint);
  ASSERT_TRUE(link);
  for (const auto& payload : {link->url(), std::string("https://example.org/app/id123456789"),
                              std::string("caf\u00E9 \u201Cphone\u201D")}) {
    for (int side : {600, 200}) EXPECT_EQ(readBack(drawn(payload, side)), payload) << payload << " at " << side;
  }
}

TEST(QrCode, ReaderDecodesTheSquareOnTheWindowsDarkBackground) {
  const auto mac = *protocol::Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
  const auto link = pairing::PairingQRPayload::make(mac, "042917", protocol::Bytes(16, 0xA7));
  ASSERT_TRUE(link);
  QImage window(400, 400, QImage::Format_ARGB32);
  window.fill(QColor(27, 30, 44));
  const QImage square = drawn(link->url(), 200);
  QPainter painter(&window);
  painter.drawImage(100, 100, square);
  painter.end();
  EXPECT_EQ(readBack(window), link->url());
}

TEST(QrCode, NoModulesLeaveTheWhiteSquareWithItsPlate) {
  QImage image(200, 200, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  ui::paintQrCode(painter, 200, QString());
  painter.end();
  for (auto [x, y] : {std::pair{0, 0}, {5, 5}, {100, 100}, {199, 199}, {20, 20}})
    EXPECT_EQ(image.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
}

}  // namespace
