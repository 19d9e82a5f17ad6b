// Writes the seed corpora of the protocol fuzz targets from the sample
// messages of the catalogue tests: make_corpus <fuzz/corpus folder>.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "protocol/frame.hpp"
#include "sample_messages.hpp"

namespace {

void write(const std::filesystem::path& path, const protocol::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_corpus <corpus folder>\n";
    return 2;
  }
  std::filesystem::path root = argv[1];
  auto decode = root / "fuzz_message_decode";
  auto frames = root / "fuzz_frame_parser";
  std::filesystem::create_directories(decode);
  std::filesystem::create_directories(frames);
  auto samples = protocol::testing::sampleMessages();
  for (const auto& message : samples) {
    write(decode / protocol::describe(message.kind), message.encodedBody());
  }
  // Frame streams: the chunk size is the provider's last bytes, so a stream
  // followed by a few zero bytes arrives in small pieces.
  protocol::Bytes stream;
  for (std::size_t i = 0; i < samples.size(); i += 9) protocol::appendRaw(stream, samples[i].encodeFrame());
  write(frames / "mixed", stream);
  write(frames / "ping", protocol::ProtocolMessage::ping(1).encodeFrame());
  write(frames / "hello", samples[7].encodeFrame());
  return 0;
}
