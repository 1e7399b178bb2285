// Zip archives for tests, written with minizip's own writer.
#pragma once

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <string>
#include <vector>

namespace kyrrel::testing {

struct ZipEntry {
  std::string name;
  std::string bytes;
  int method;  // 0 stored, Z_DEFLATED
};

inline void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  // Mode 0 creates a new archive instead of adding to an existing one.
  zipFile zip = zipOpen64(path.c_str(), 0);
  ASSERT_NE(zip, nullptr);
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, entry.method,
                                  entry.method == 0 ? 0 : Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())), ZIP_OK);
    // Completes the entry's checksum and sizes; the next entry can only be opened after this.
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  // Writes the central directory, without which readers find no entries.
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

}  // namespace kyrrel::testing
