// The QR square drawn into an image and read back by a real QR reader, with
// the centre plate and an icon stand-in covering the middle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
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
  const QRectF icon = ui::paintQrCode(painter, side, QString::fromStdString(payload));
  // The app icon as the window draws it: a rounded blue square with a white
  // letter, whose strokes a reader can take for modules.
  painter.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient fill(icon.topLeft(), icon.bottomLeft());
  fill.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
  fill.setColorAt(1, QColor(0x1D, 0x21, 0x33));
  QPainterPath shape;
  shape.addRoundedRect(icon, icon.width() * 0.225, icon.width() * 0.225);
  painter.fillPath(shape, fill);
  QFont letter;
  letter.setPixelSize(std::max(1, int(icon.width() * 0.55)));
  letter.setBold(true);
  painter.setFont(letter);
  painter.setPen(Qt::white);
  painter.drawText(icon, Qt::AlignCenter, QStringLiteral("T"));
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
  // Every Mac's link differs, and with it the modules around the icon. The
  // identifiers are fixed, so a run reads the same codes as the last one.
  for (int i = 0; i < 12; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08X-%04X-4%03X-8%03X-%012llX", 0x1F2E3D4Cu * unsigned(i + 1), 0x5A5Au + unsigned(i),
                  0x123u * unsigned(i + 1) & 0xFFFu, 0x321u * unsigned(i + 3) & 0xFFFu,
                  0x9E3779B97F4Aull * unsigned(i + 1) & 0xFFFFFFFFFFFFull);
    const auto macID = protocol::Uuid::parse(id);
    ASSERT_TRUE(macID) << id;
    const auto other = pairing::PairingQRPayload::make(*macID, "318204", fingerprint);
    ASSERT_TRUE(other);
    EXPECT_EQ(readBack(drawn(other->url(), 200)), other->url());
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

// The letter needs the font machinery of a GUI application; no display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
