/*
 * Builds the new version of a file from an old one on disk plus the byte ranges that differ.
 * ToFile and ToMemory share one path: Prepare finds the old version, fetches its block map and
 * unpacks a packed old version; Assemble plans pieces, writes them in order and checks the MD5 of
 * the whole; Finish removes the temporary copy and counts the savings. Finish has to run after a
 * failed Prepare too. Unless done is set, the output must not be used. m_lock guards the package
 * lists, the counters and the numbering of temporary files.
 */
#include "deltadownload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "packagereader.h"
#include "rangeprefetcher.h"
#include "switchcontext.h"
#include "quoveralib/pathrules.h"
#include "quoveralib/qvlog.h"
#include "quoveralib/resumestore.h"
#include "storageclient/digest.h"
#include "storageclient/zebdata.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using Nimbra::HttpClient::DownloadResult;

// Old versions smaller than this save too little to be worth a map's request.
constexpr uint64_t kMinOldSize = uint64_t{1} << 20;
// Missing chunks that follow one another are fetched as one range, up to this size.
constexpr uint64_t kMaxRange = uint64_t{16} << 20;
constexpr size_t kCopyBlock = size_t{1} << 20;
// Ranges fetched at once for one file, and the most bytes they hold in memory meanwhile.
constexpr size_t kRangeThreads = 4;
constexpr uint64_t kRangeWindow = uint64_t{64} << 20;

static_assert(sizeof(long) >= 8, "file offsets need a 64-bit long");

QVLog& Log() { return QVLog::Instance(); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The range's bytes to the output, refused once the output fails.
class OutputSink final : public Nimbra::HttpClient::ZebData {
 public:
  // Only a reference is kept, so the function passed in must outlive the sink; a lambda written
  // directly in the call would be gone before the first Write.
  explicit OutputSink(const std::function<bool(const char*, size_t)>& output) : m_output(output) {}
  void Open() override { m_open = true; }
  bool IsOpen() override { return m_open; }
  bool Close() override { return m_ok; }
  size_t Write(const char* data, size_t itemSize, size_t itemCount) override {
    // The first failure sticks: m_ok stays false, the output is not called again, and each later
    // Write reports 0 items.
    m_ok = m_ok && m_output(data, itemSize * itemCount);
    return m_ok ? itemCount : 0;
  }

 private:
  const std::function<bool(const char*, size_t)>& m_output;
  bool m_open = false;
  bool m_ok = true;
};

// One step of the assembly: bytes from the old version, or a range to fetch.
struct Piece {
  bool local = false;
  uint64_t from = 0;  // offset in the old version (local) or in the new file (fetched)
  uint64_t length = 0;
};

// The first eight digest bytes serve as a lookup key. Their byte order does not matter, since the
// values are compared only within one run. Different digests can share a prefix, so a hit must
// still be compared in full.
uint64_t Prefix(const ChunkDigest& digest) {
  uint64_t value = 0;
  std::memcpy(&value, digest.data(), sizeof(value));
  return value;
}

}  // namespace

DeltaDownload::DeltaDownload(const SwitchContext& context) : m_context(context) {}

int64_t DeltaDownload::SavedBytes() const {
  std::lock_guard lock(m_lock);
  return m_saved;
}

size_t DeltaDownload::Files() const {
  std::lock_guard lock(m_lock);
  return m_files;
}

void DeltaDownload::Declined(const std::string& path, const std::string& reason) const {
  Log().Info("[VersionSwitcher::Download] Delta of " + path + " not used (" + reason + "); downloading it whole");
}

const std::map<std::string, DeltaDownload::PackedFile>& DeltaDownload::PackedFiles(const std::string& directory) {
  // Held through the whole scan, so a second thread asking for the same directory waits for the
  // complete list. A list is not changed once scanned, which lets callers read the returned
  // reference without the lock.
  std::lock_guard lock(m_lock);
  auto [it, added] = m_packed.try_emplace(directory);
  if (!added) return it->second;
  std::vector<std::string> packages;
  std::error_code error;
  const std::string folder = m_context.game.Folder() + "/" + directory;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // The length test keeps the subtraction from wrapping below zero and leaves out a file named
    // just ".vfs".
    if (name.size() > 4 && FoldAsciiCase(name.substr(name.size() - 4)) == ".vfs" && entry->is_regular_file(error))
      packages.push_back(folder + "/" + name);
  }
  // Directory order is unspecified, so sorting makes the choice between duplicates repeatable.
  // try_emplace keeps the first entry: a path held by both a.vfs and b.vfs is taken from a.vfs.
  std::sort(packages.begin(), packages.end());
  for (const std::string& package : packages) {
    PackageReader reader(m_context.bridge, package);
    if (!reader.Ok()) continue;
    for (PackedEntry& file : reader.List()) {
      // Folded before the next line moves file.path away.
      const std::string folded = FoldAsciiCase(file.path);
      it->second.try_emplace(folded, PackedFile{package, std::move(file.path), file.size});
    }
  }
  return it->second;
}

bool DeltaDownload::FindOld(const std::string& path, OldVersion& old) {
  const PackerKinds& kinds = m_context.kinds;
  if (kinds.KindOf(path) == kPackerDefault) {
    std::error_code error;
    const std::string file = m_context.game.Folder() + "/" + path;
    // symlink_status does not follow links, so a link is not taken as an old version. A failing
    // file_size returns the largest possible value, which passes the size test; that is why error
    // is tested as well, after the call.
    if (!fs::is_regular_file(fs::symlink_status(file, error)) || fs::file_size(file, error) < kMinOldSize || error)
      return false;
    old.file = file;
    return true;
  }
  const std::string directory(PackerKinds::TopDirectory(path));
  // At least one character must follow the directory and its slash: for the directory "Data", the
  // path "Data/" is refused and "Data/a" goes on.
  if (directory.empty() || directory.size() + 1 >= path.size()) return false;
  const auto& files = PackedFiles(directory);
  auto found = files.find(FoldAsciiCase(path.substr(directory.size() + 1)));
  if (found == files.end() || found->second.size < kMinOldSize) return false;
  size_t number = 0;
  {
    std::lock_guard lock(m_lock);
    // Numbered under the lock, so files prepared at the same time get different temporary names.
    number = m_nextOld++;
  }
  old.file = m_context.temp.Root() + "delta/" + std::to_string(number) + ".old";
  old.temporary = true;
  return true;
}

bool DeltaDownload::Prepare(const std::string& path, const std::string& digest, uint64_t limit, BlockMap& map,
                            OldVersion& old, Outcome& outcome) {
  // The tests run from cheap to dear: the option and the digest, then the search for an old
  // version, and only then a request to the storage service.
  if (!m_context.options.deltaDownloads || !ResumeStore::Keepable(digest)) return false;
  if (!FindOld(path, old)) return false;

  ClientBuffer bytes;
  const DownloadResult got = m_context.downloader.Optional(BlockMapKey(digest), bytes, outcome.cancelled);
  if (outcome.cancelled || !got.Succeeded()) return false;  // no map: the common case, said nowhere
  // The map is part of the price of a delta, so its bytes count as fetched.
  outcome.fetched += static_cast<int64_t>(bytes.size);
  std::string error;
  if (!ParseBlockMap(std::string_view(bytes.data, bytes.size), map, error)) {
    Declined(path, "block map refused: " + error);
    return false;
  }
  // Tested before anything is unpacked, reserved or written. ToMemory passes its caller's limit;
  // ToFile passes UINT64_MAX, which no file size exceeds.
  if (map.fileSize > limit) {
    outcome.tooLarge = true;
    return false;
  }
  if (!old.temporary) return true;

  // A packed old version is read out of its package into a file of its own first.
  const std::string directory(PackerKinds::TopDirectory(path));
  // at() finds the entry because FindOld looked up the same folded key, and the list has not
  // changed since.
  const PackedFile& packed = PackedFiles(directory).at(FoldAsciiCase(path.substr(directory.size() + 1)));
  std::error_code made;
  fs::create_directories(fs::path(old.file).parent_path(), made);
  FileHandle file(std::fopen(old.file.c_str(), "wb"));
  bool written = file != nullptr;
  uint32_t code = 0;
  // Packages hold a file written by the switch as one compressed piece, which the library
  // unpacks whole for every read: the file is read in one, and one at a time, so that the
  // memory this takes stays that of one file.
  std::lock_guard oneAtATime(m_extractLock);
  PackageReader reader(m_context.bridge, packed.package);
  const size_t piece = static_cast<size_t>(std::max<uint64_t>(packed.size, kCopyBlock));
  const bool read = written && reader.Read(
                                   packed.inner, piece,
                                   [&](const char* data, size_t size) {
                                     written = written && std::fwrite(data, 1, size, file.get()) == size;
                                     return written && !m_context.token.stop_requested();
                                   },
                                   code);
  // release keeps the handle from closing the file a second time. fclose stands before written so
  // that it runs after a failed write too, and its result counts because it flushes the last
  // buffered bytes.
  written = file != nullptr && std::fclose(file.release()) == 0 && written;
  if (!read || !written) {
    std::error_code ignored;
    fs::remove(old.file, ignored);
    Declined(path,
             "the old version cannot be read from " + packed.package + " (library error " + std::to_string(code) + ")");
    return false;
  }
  return true;
}

bool DeltaDownload::Assemble(const std::string& path, const std::string& digest, const BlockMap& map,
                             const OldVersion& old, const Output& output, Outcome& outcome) {
  const std::stop_token token = m_context.token;
  FileHandle source(std::fopen(old.file.c_str(), "rb"));
  if (!source) {
    Declined(path, "the old version cannot be opened");
    return false;
  }
  // The old version's chunks, cut as the publisher cut the new one.
  std::unordered_multimap<uint64_t, BlockChunk> chunks;
  // Only digest, offset and length are kept, not the bytes. A multimap is needed because the same
  // content can occur at several offsets and different digests can share a prefix.
  const bool chunked = ChunkStream([&](char* buffer, size_t size) { return std::fread(buffer, 1, size, source.get()); },
                                   [&](const BlockChunk& chunk, const char*) {
                                     chunks.emplace(Prefix(chunk.sha256), chunk);
                                     return !token.stop_requested();
                                   });
  // Tested before the read result: a stop also ends the chunking early and must not be reported as
  // an unreadable old version.
  if (token.stop_requested()) {
    outcome.cancelled = true;
    return false;
  }
  if (!chunked || std::ferror(source.get())) {
    Declined(path, "the old version cannot be read");
    return false;
  }

  std::vector<Piece> pieces;
  for (const BlockChunk& chunk : map.chunks) {
    const BlockChunk* match = nullptr;
    auto [begin, end] = chunks.equal_range(Prefix(chunk.sha256));
    for (auto it = begin; it != end && match == nullptr; ++it) {
      // Digest and length must both agree; the first such chunk is taken, whichever offset it has.
      if (it->second.sha256 == chunk.sha256 && it->second.length == chunk.length) match = &it->second;
    }
    Piece* last = pieces.empty() ? nullptr : &pieces.back();
    if (match != nullptr) {
      // Grows the last piece only when the match continues it in the old version: a piece of 300
      // bytes from offset 1000 takes a match at 1300, while a match anywhere else starts a new
      // piece with its own seek.
      if (last != nullptr && last->local && last->from + last->length == match->offset) {
        last->length += match->length;
      } else {
        pieces.push_back({true, match->offset, match->length});
      }
    } else if (last != nullptr && !last->local && last->length + chunk.length <= kMaxRange) {
      // The offset is not compared here: missing chunks in a row are neighbours in the new file,
      // provided the map lists its chunks in order and without gaps. 10 MiB plus 6 MiB still
      // merge, as the sum equals kMaxRange; one byte more starts a new piece.
      last->length += chunk.length;
    } else {
      pieces.push_back({false, chunk.offset, chunk.length});
    }
  }

  Nimbra::HttpClient::Md5Pipeline md5;
  // Local and fetched bytes both pass through here in file order, so the MD5 covers the whole new
  // file without reading it back.
  const Output hashed = [&](const char* data, size_t size) {
    md5.Update(data, size);
    return output(data, size);
  };
  const std::string key = m_context.branch.Path + path;
  std::vector<RangePrefetcher::Range> ranges;
  for (const Piece& piece : pieces) {
    // The order must stay that of the pieces: the loop below calls Next once for each fetched
    // piece and takes the answer as belonging to it.
    if (!piece.local) ranges.push_back({piece.from, piece.length});
  }
  const int64_t fileSize = static_cast<int64_t>(map.fileSize);
  RangePrefetcher prefetcher(
      std::move(ranges),
      [&](const RangePrefetcher::Range& range, std::string& bytes) {
        // Given a name because OutputSink holds only a reference to it. The bytes collect in the
        // range's own string, so ranges that arrive out of order do not mix.
        const Output append = [&](const char* data, size_t size) {
          bytes.append(data, size);
          return true;
        };
        OutputSink sink(append);
        return m_context.downloader.Range(key, {range.first, range.length, fileSize, &sink});
      },
      kRangeThreads, kRangeWindow);
  std::vector<char> block(kCopyBlock);
  uint64_t local = 0;
  for (const Piece& piece : pieces) {
    if (token.stop_requested()) {
      outcome.cancelled = true;
      return false;
    }
    if (piece.local) {
      // Each local piece seeks, since neighbouring pieces of the new file can come from anywhere
      // in the old one.
      if (std::fseek(source.get(), static_cast<long>(piece.from), SEEK_SET) != 0) {
        Declined(path, "the old version cannot be read");
        return false;
      }
      for (uint64_t done = 0; done < piece.length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.length - done, block.size()));
        if (std::fread(block.data(), 1, want, source.get()) != want || !hashed(block.data(), want)) {
          Declined(path, "the old version or the new file failed");
          return false;
        }
        done += want;
      }
      local += piece.length;
      continue;
    }
    std::string bytes;
    const DownloadResult got = prefetcher.Next(bytes);
    // Counted before success is looked at, so the bytes of a failed range are in the total too.
    outcome.fetched += got.ReceivedBytes;
    if (got.Succeeded() && !hashed(bytes.data(), bytes.size())) {
      Declined(path, "the new file cannot be written");
      return false;
    }
    if (!got.Succeeded()) {
      // A stop can make the fetch fail as well; it is told apart here so that it ends as cancelled
      // and not as a declined delta.
      if (token.stop_requested()) {
        outcome.cancelled = true;
        return false;
      }
      Declined(path, "bytes " + std::to_string(piece.from) + "+" + std::to_string(piece.length) +
                         " not fetched: " + DownloadResult(got).ErrorText());
      return false;
    }
  }
  const std::string assembled = md5.Finish();
  // The chunk digests only steered the plan; this compares the finished whole with the wanted
  // digest. The output has received all the bytes by now, so a mismatch shows only in the false
  // return.
  if (!Nimbra::HttpClient::DigestsMatch(digest, assembled)) {
    Declined(path, "the assembled file's MD5 " + assembled + " is not " + digest);
    return false;
  }
  outcome.saved = static_cast<int64_t>(local);
  return true;
}

void DeltaDownload::Finish(const std::string& path, const OldVersion& old, Outcome& outcome) {
  // temporary is set as soon as a name is chosen, so the file may not exist yet; remove then
  // simply finds nothing.
  if (old.temporary) {
    std::error_code ignored;
    fs::remove(old.file, ignored);
  }
  if (!outcome.done) return;
  Log().Info("[VersionSwitcher::Download] Delta of " + path + ": " + std::to_string(outcome.fetched) +
             " bytes fetched, " + std::to_string(outcome.saved) + " bytes taken from the old version");
  m_context.progress.ReportSavedBytes(outcome.saved);
  std::lock_guard lock(m_lock);
  m_saved += outcome.saved;
  ++m_files;
}

DeltaDownload::Outcome DeltaDownload::ToFile(const std::string& path, const std::string& digest,
                                             const std::string& target) {
  Outcome outcome;
  BlockMap map;
  OldVersion old;
  if (!Prepare(path, digest, UINT64_MAX, map, old, outcome)) {
    Finish(path, old, outcome);
    return outcome;
  }
  // What stands at the path goes first, so that a link there is replaced, never written
  // through (as a whole download does).
  std::error_code ignored;
  // Reached only after Prepare has succeeded, so a delta turned down there leaves the target
  // untouched.
  fs::remove(target, ignored);
  Nimbra::HttpClient::ZebFile file(target, Nimbra::HttpClient::ZebFile::MissingFolders::kMake);
  file.Open();
  bool ok = file.IsOpen();
  const Output output = [&](const char* data, size_t size) { return file.Write(data, 1, size) == size; };
  ok = ok && Assemble(path, digest, map, old, output, outcome);
  // Close comes first in the expression so that it runs after a failed assembly too, and a failed
  // close spoils a good one. done must be set before Finish, which counts savings only when it is
  // true.
  ok = file.Close() && ok;
  outcome.done = ok;
  Finish(path, old, outcome);
  return outcome;
}

DeltaDownload::Outcome DeltaDownload::ToMemory(const std::string& path, const std::string& digest, uint64_t limit,
                                               std::string& bytes) {
  Outcome outcome;
  BlockMap map;
  OldVersion old;
  bytes.clear();
  if (!Prepare(path, digest, limit, map, old, outcome)) {
    Finish(path, old, outcome);
    return outcome;
  }
  // Prepare has already refused a map above limit, so this reserves no more than the caller allows
  // for.
  bytes.reserve(static_cast<size_t>(map.fileSize));
  const Output output = [&](const char* data, size_t size) {
    bytes.append(data, size);
    return true;
  };
  outcome.done = Assemble(path, digest, map, old, output, outcome);
  // Drops a partial or mismatching result, so the caller gets either the whole file or an empty
  // string.
  if (!outcome.done) bytes.clear();
  Finish(path, old, outcome);
  return outcome;
}

}  // namespace Quovera
