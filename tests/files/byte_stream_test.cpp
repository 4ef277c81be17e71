#include "imaging/files/byte_stream.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "imaging/rules/runtime_error.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

// Every behaviour below must hold for files and for memory alike.
class ByteStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<ByteStream> Open(const Bytes& bytes) {
    data_ = bytes;
    if (!GetParam()) return std::make_unique<MemoryReadStream>(data_.data(), data_.size());
    WriteFile(dir_ / "data", data_);
    return FileReadStream::Open((dir_ / "data").string());
  }

 private:
  TempDir dir_;
  Bytes data_;
};

TEST_P(ByteStreamTest, ShortReadsLeaveTheRestOfTheBufferAlone) {
  auto stream = Open({1, 2, 3});
  uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(stream->ReadUpTo(buf, 5), 3u);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{1, 2, 3, 9, 9, 9}));
  EXPECT_EQ(stream->Pos(), 3u);
  EXPECT_EQ(stream->Read(buf, 4), 0u);
  stream->Seek(1);
  EXPECT_EQ(stream->ReadUpTo(buf, 4), 2u);
}

TEST_P(ByteStreamTest, SeeksAnywhereAcrossLargeData) {
  Bytes bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  auto stream = Open(bytes);
  Bytes big(200000);
  EXPECT_EQ(stream->ReadUpTo(big.data(), big.size()), big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), bytes.begin()));
  for (uint64_t pos : {5u, 299999u, 70000u, 0u, 131072u, 65535u}) {
    stream->Seek(pos);
    EXPECT_EQ(stream->Pos(), pos);
    uint8_t byte = 0;
    EXPECT_EQ(stream->ReadUpTo(&byte, 1), 1u);
    EXPECT_EQ(byte, bytes[pos]) << "at " << pos;
    EXPECT_EQ(stream->Pos(), pos + 1);
  }
  stream->Seek(400000);  // past the end: nothing to read, nothing raised
  uint8_t past[4];
  EXPECT_EQ(stream->ReadUpTo(past, sizeof past), 0u);
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, ByteStreamTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(FileReadStreamTest, OpensOnlyRegularFiles) {
  TempDir dir;
  WriteFile(dir / "empty", Bytes{});
  std::filesystem::create_directory(dir / "folder.png");
  ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0644), 0);

  EXPECT_NE(FileReadStream::Open((dir / "empty").string()), nullptr);
  EXPECT_EQ(FileReadStream::Open((dir / "missing").string()), nullptr);
  EXPECT_EQ(FileReadStream::Open((dir / "folder.png").string()), nullptr);
  EXPECT_EQ(FileReadStream::Open((dir / "pipe.png").string()), nullptr);  // and does not hang
}

// A picture's rows may be read long after its file was opened; by then the
// file may have been appended to or cut short.
TEST(FileReadStreamTest, ReadsTheFileAsItWasWhenOpened) {
  TempDir dir;
  Bytes bytes(200000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 257);
  const fs::path path = dir / "data";
  WriteFile(path, bytes);
  auto stream = FileReadStream::Open(path.string());
  ASSERT_NE(stream, nullptr);
  Bytes head(1000);
  ASSERT_EQ(stream->ReadUpTo(head.data(), head.size()), head.size());

  // Bytes added since are not read.
  Bytes grown = bytes;
  grown.resize(bytes.size() + 5000, 0xAB);
  WriteFile(path, grown);
  Bytes rest(bytes.size());
  EXPECT_EQ(stream->ReadUpTo(rest.data(), rest.size()), bytes.size() - head.size());
  EXPECT_TRUE(std::equal(bytes.begin() + 1000, bytes.end(), rest.begin()));

  // Bytes gone since are an input error, not an early end of the data, both
  // past what the stream holds in its buffer and within the new size.
  std::filesystem::resize_file(path, 100000);
  stream->Seek(150000);
  uint8_t byte = 0;
  EXPECT_THROW(stream->ReadUpTo(&byte, 1), TStreamReadException);
  stream->Seek(99000);
  Bytes across(2000);
  EXPECT_THROW(stream->ReadUpTo(across.data(), across.size()), TStreamReadException);
  stream->Seek(0);
  EXPECT_EQ(stream->ReadUpTo(&byte, 1), 1u);
  EXPECT_EQ(byte, bytes[0]);
}

}  // namespace
